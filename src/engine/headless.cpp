#include "headless.h"

#include "EngineTitle.h"
#include "platform/KeyMap.h"
#include "platform/MessagePump.h"
#include "sendkeys.h"

#include <thread>

namespace mirel {

namespace {

constexpr std::size_t TitleLimit = 127;
constexpr auto QuitKeyInterval = std::chrono::milliseconds(50);
// How often the end of a quitting engine is looked for: what follows (the
// setup program) waits for it.
constexpr auto QuitPoll = std::chrono::milliseconds(5);
constexpr auto TermPoll = std::chrono::milliseconds(10);

// The title cut to its first TitleLimit bytes, never inside a UTF-8
// character.
std::string CutTitle(std::string title) {
  if (title.size() > TitleLimit) {
    std::size_t cut = TitleLimit;
    while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80)
      --cut;
    title.resize(cut);
  }
  return title;
}

std::string FileNamePart(const std::string &path) {
  // Either separator: the title names the file alone on Windows too.
  auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
  std::vector<std::string> args;
  std::string current;
  bool inArg = false, quoted = false;
  for (char c : commandLine) {
    if (c == '"') {
      quoted = !quoted;
      inArg = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inArg)
        args.push_back(std::move(current));
      current.clear();
      inArg = false;
    } else {
      current += c;
      inArg = true;
    }
  }
  if (inArg)
    args.push_back(std::move(current));
  return args;
}

std::string StartupTitle(const std::string &titleFile) {
  return std::string(engine_title::Startup) + " " + FileNamePart(titleFile);
}

THeadlessDownloader::THeadlessDownloader(const std::string &titleFile,
                                         const std::string &commandExe,
                                         const std::string &commandArgs, bool hidden,
                                         HeadlessOptions options)
    : Options_(std::move(options)) {
  if (FileNamePart(titleFile).empty())
    return;
  CommandLine_ = commandExe + " " + commandArgs;
  auto argv = SplitCommandLine(CommandLine_);
  if (argv.empty())
    return;
  Console_ = std::make_unique<ConsoleProcess>(argv, StartupTitle(titleFile));
  if (!Console_->started()) {
    Console_.reset();
    return;
  }
  Running_ = true;
  if (Options_.OnTitle)
    Console_->setOnTitle([this](const std::string &title) { Options_.OnTitle(CutTitle(title)); });
  if (Options_.MakeView)
    View_ = Options_.MakeView(*Console_);
  if (hidden) {
    ConsoleVisible_ = false;
  } else {
    ConsoleVisible_ = true;
    if (View_)
      View_->showConsole();
  }
}

THeadlessDownloader::~THeadlessDownloader() {
  // The titles of an engine being stopped are news to no one, and the host
  // that watched them may be on its way out.
  if (Console_)
    Console_->setOnTitle({});
  if (Running_ && Console_)
    Quit();
  View_.reset(); // it watches the console, so it goes first
  Console_.reset();
}

void THeadlessDownloader::Quit() {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + Options_.QuitBound;
  SendText(std::string(engine_title::QuitKey));
  auto nextKey = Clock::now() + QuitKeyInterval;
  for (;;) {
    ProcessMessages();
    if (!Console_->running())
      return;
    const auto now = Clock::now();
    if (now >= deadline)
      break;
    if (now >= nextKey) {
      SendText(std::string(engine_title::QuitKey));
      nextKey = now + QuitKeyInterval;
    }
    std::this_thread::sleep_for(QuitPoll);
  }
  // It did not take the key: ask the system, then insist.
  Console_->signal(ConsoleProcess::TermSignal);
  const auto termDeadline = Clock::now() + Options_.TermGrace;
  while (Console_->running() && Clock::now() < termDeadline)
    std::this_thread::sleep_for(TermPoll);
  if (Console_->running())
    Console_->signal(ConsoleProcess::KillSignal); // the console's destructor reaps it
}

void THeadlessDownloader::BeginQuit() {
  if (Running_)
    SendText(std::string(engine_title::QuitKey));
}

void THeadlessDownloader::SendKey(std::uint16_t key) {
  if (!Console_)
    return;
  SendKeyToWindow(*Console_, ConsoleVisible_ ? View_.get() : nullptr, key, 0, false);
}

void THeadlessDownloader::SendText(std::string_view text) {
  for (char c : text)
    SendKey(VkKeyScanA(c));
}

void THeadlessDownloader::ShowConsole() {
  if (!Running_)
    return;
  if (View_)
    View_->showConsole();
  ConsoleVisible_ = true;
}

void THeadlessDownloader::HideConsole() {
  if (!Running_)
    return;
  if (View_)
    View_->hideConsole();
  ConsoleVisible_ = false;
}

std::string THeadlessDownloader::ReadTitle() {
  if (!Running_)
    return {};
  return CutTitle(Console_->title());
}

std::vector<std::string> THeadlessDownloader::ReadScreen() {
  if (!Running_ || !Console_)
    return {};
  Console_->drain();
  return Console_->screen();
}

bool THeadlessDownloader::GetExitCode(std::uint32_t &code) {
  if (!Console_)
    return false;
  code = Console_->exitCode();
  return true;
}

int THeadlessDownloader::ProcessId() const {
  return Console_ ? Console_->pid() : -1;
}

} // namespace mirel
