// What the window does, without any toolkit: the core against a view that
// records what it is told. Both windows (Qt, Win32) draw these same decisions.
#include "app/Identity.h"
#include "app/MainCore.h"
#include "app/WorkFolder.h"
#include "engine/headless.h"
#include "freeport.h"
#include "metainfomaker.h"
#include "net/FetchService.h"
#include "platform/FileAt.h"
#include "platform/FileHandle.h"
#include "sandbox.h"
#include "scopedenv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using mirel::IMainView;
using mirel::TMainCore;

const char *const ServerDownText =
    "서버에 접속할 수 없습니다.\r\n프로그램을 종료하고 잠시 후에 다시 실행하세요.";

struct Box {
  std::string Text;
  std::string Caption;
  IMainView::TIcon Icon;
};

// A view that only records; like a real window, closing it tells the core.
class RecordingView : public IMainView {
public:
  TMainCore *Core = nullptr;
  std::map<TLabel, std::string> Labels;
  int Maximum = 100;
  int Value = 0;
  std::vector<std::string> ButtonTexts;
  bool Enabled = true;
  std::vector<Box> Boxes;
  int Closes = 0;
  bool Hidden = false;
  int Pumps = 0;
  int MonitorInterval = 0; // 0: stopped, or asked for at once
  bool MonitorOn = false;
  bool AutoExit = false;

  void SetLabel(TLabel label, const std::string &text) override { Labels[label] = text; }
  void SetGaugeRange(int maximum) override { Maximum = std::max(1, maximum); }
  void SetGaugeValue(int value) override { Value = value; }
  int GaugeValue() const override { return Value; }
  int GaugeMaximum() const override { return Maximum; }
  void SetButtonText(const std::string &text) override { ButtonTexts.push_back(text); }
  void SetButtonEnabled(bool enabled) override { Enabled = enabled; }
  bool ButtonEnabled() const override { return Enabled; }
  void MessageBox(const std::string &text, const std::string &caption, TIcon icon) override {
    Boxes.push_back({text, caption, icon});
  }
  void CloseWindow() override {
    ++Closes;
    Hidden = true;
    Core->WindowClosed();
  }
  void HideWindow() override { Hidden = true; }
  void Repaint() override {}
  void ProcessMessages() override { ++Pumps; }
  void StartMonitorTimer(int intervalMs) override {
    MonitorInterval = intervalMs;
    MonitorOn = true;
  }
  void StopMonitorTimer() override {
    MonitorInterval = 0;
    MonitorOn = false;
  }
  void StartAutoExitTimer() override { AutoExit = true; }
  void StopAutoExitTimer() override { AutoExit = false; }
  mirel::ConsoleViewFactory ConsoleViews() const override { return {}; }
};

// A core on a recording view, its work folder in a sandbox, its server a
// port where nothing listens.
struct CoreFixture {
  mirel::test::Sandbox Box;
  std::string Temp = Box.path().string() + "/";
  mirel::test::ScopedEnv TmpDir{"TMPDIR", Temp.c_str()};
  RecordingView View;
  TMainCore Core{View, {"http://127.0.0.1:" + std::to_string(mirel::test::freePort()) + "/", Temp}};

  CoreFixture() {
    View.Core = &Core;
    Core.FormCreate();
  }
};

TEST(Core, CreationNamesTheRunAndWaitsForActivation) {
  CoreFixture f;
  EXPECT_EQ(f.View.Labels[IMainView::TLabel::Caption],
            mirel::ApplicationTitle(mirel::DisplayName, mirel::ProductId));
  EXPECT_EQ(f.Core.Clock().WaitTimeSeconds(), 10); // no server: the default
  EXPECT_TRUE(f.View.Boxes.empty());
  EXPECT_EQ(f.View.MonitorInterval, 0);
  EXPECT_FALSE(f.Core.Activated());
}

TEST(Core, ServerDownIsToldOnceAndTheButtonEnds) {
  CoreFixture f;
  f.Core.FormActivate();
  ASSERT_EQ(f.View.Boxes.size(), 1u);
  EXPECT_EQ(f.View.Boxes[0].Text, ServerDownText);
  EXPECT_EQ(f.View.Boxes[0].Caption, "경고");
  EXPECT_EQ(f.View.Boxes[0].Icon, IMainView::TIcon::Critical);
  EXPECT_EQ(f.View.Labels[IMainView::TLabel::TranDes], ServerDownText);
  EXPECT_EQ(f.View.ButtonTexts, std::vector<std::string>{"종료"});
  EXPECT_EQ(f.View.MonitorInterval, 0);
  EXPECT_FALSE(f.Core.EndRequested());
  // Later activations do nothing.
  f.Core.FormActivate();
  EXPECT_EQ(f.View.Boxes.size(), 1u);
}

TEST(Core, TheButtonAndTheTimersCloseOnce) {
  CoreFixture f;
  f.View.StartMonitorTimer(TMainCore::MonitorPeriodMs);
  f.Core.btnCancelClick();
  EXPECT_EQ(f.View.MonitorInterval, 0);
  EXPECT_FALSE(f.View.Enabled);
  EXPECT_EQ(f.View.Closes, 1);
  EXPECT_EQ(f.Core.CloseCount(), 1);
  EXPECT_TRUE(f.Core.Closing());
  // A second click, the auto-exit timer and another close of the window
  // change nothing: the close handling ran once.
  f.Core.btnCancelClick();
  f.View.StartAutoExitTimer();
  f.Core.timerAutoExitTimer();
  f.Core.WindowClosed();
  EXPECT_FALSE(f.View.AutoExit);
  EXPECT_EQ(f.View.Closes, 1);
  EXPECT_EQ(f.Core.CloseCount(), 1);
  // Nothing starts after the close.
  f.Core.FormActivate();
  EXPECT_TRUE(f.View.Boxes.empty());
}

TEST(Core, CompletionMarksTheButtonAndLeavesThroughTheAutoExitTimer) {
  CoreFixture f;
  f.Core.Display().SetGaugeTotal(1000);
  f.View.StartMonitorTimer(TMainCore::MonitorPeriodMs);
  f.Core.CompletionDisplay();
  // What the button shows once the completion display is done, and what it
  // means: the setup is ready, and a click ends the run (which starts it).
  ASSERT_FALSE(f.View.ButtonTexts.empty());
  EXPECT_EQ(f.View.ButtonTexts.back(), "종료");
  EXPECT_TRUE(f.View.Enabled);
  EXPECT_EQ(f.Core.SetupReady(), true);
  EXPECT_EQ(f.View.Value, f.View.Maximum);
  EXPECT_EQ(f.View.Labels[IMainView::TLabel::Percentage], "100%");
  EXPECT_EQ(f.View.MonitorInterval, 0);
  EXPECT_TRUE(f.View.AutoExit);
  EXPECT_GT(f.View.Pumps, 0);
  f.Core.timerAutoExitTimer();
  EXPECT_FALSE(f.View.AutoExit);
  EXPECT_EQ(f.Core.CloseCount(), 1);
}

TEST(Core, EndingHidesAndAsksTheEntryToStop) {
  CoreFixture f;
  int asked = 0;
  f.Core.SetEndRequestHandler([&] { ++asked; });
  f.Core.EndDownloader();
  EXPECT_TRUE(f.View.Hidden);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(f.Core.EndRequested());
  EXPECT_EQ(f.Core.CloseCount(), 0); // no close handling
  f.Core.FormActivate();
  EXPECT_TRUE(f.View.Boxes.empty());
}

TEST(Core, TheBarScalesTotalsPastItsRange) {
  CoreFixture f;
  struct Case {
    int64_t total;
    int64_t at;
    int maximum;
    int value;
  };
  const std::array<Case, 5> cases{{
      {0, 0, 1, 0},
      {1000, 500, 1000, 500},
      {int64_t(1) << 31, int64_t(1) << 30, 1 << 30, 1 << 29},
      {int64_t(3) << 31, int64_t(3) << 30, int(3u << 29), int(3u << 28)},
      {int64_t(1) << 40, int64_t(1) << 41, 1 << 30, 1 << 30},
  }};
  for (const Case &c : cases) {
    f.Core.Display().SetGaugeTotal(c.total);
    EXPECT_EQ(f.View.Maximum, c.maximum) << c.total;
    EXPECT_EQ(f.Core.Display().SetProgressBytes(c.at), std::min(c.at, c.total)) << c.total;
    EXPECT_EQ(f.View.Value, c.value) << c.total;
  }
  // The percentage follows the bytes, not the scaled bar.
  mirel::TDownload figures;
  figures.TotalLength = int64_t(3) << 31;
  f.Core.Display().SetGaugeTotal(figures.TotalLength);
  mirel::ApplyStatusTitle("x Up: 0.00 MB @ 0.00 kB/s Down: 1536.00 MB @ 1024.00 kB/s | Leeching: ",
                          figures, figures.TotalLength, f.Core.Display());
  EXPECT_EQ(f.View.Labels[IMainView::TLabel::Percentage], "25.0%");
  EXPECT_EQ(f.View.Labels[IMainView::TLabel::TranDes], "총 1536 MB / 6144 MB 를 받았습니다.");
}

// --- whole runs, through the core alone ---------------------------------------
//
// The run against stand-ins for everything outside it: a server that answers
// from a table and whose transfers take the time the test gives them, a tick
// count the test moves, folders in a sandbox, and engines whose titles the
// test writes. No window, no socket, no real time: the monitor's timer is the
// test calling the tick when the view asked for one.

using mirel::IFetchService;
using mirel::TFetchRequest;
using mirel::TFetchResult;
using mirel::TFetchStatus;

// A single-file metainfo for content, with a tracker that is never asked.
std::string Metainfo(const std::string &name, const std::string &content, int pieceLength) {
  return mirel::test::MakeMetainfo(name, content, "http://127.0.0.1:1/announce", pieceLength);
}

// The run's tick count.
struct FakeClock {
  uint32_t Now = 0xFFFF0000u; // it wraps during the run
};

// The download server: files by URL, a transfer rate in the fake clock's
// time, or no answer at all.
class FakeServer : public IFetchService {
public:
  explicit FakeServer(FakeClock &clock) : Clock(clock) {}
  std::map<std::string, std::string> Files;
  bool Down = false;
  double BytesPerMs = 0; // 0: at once
  std::vector<std::string> Asked;

  // Times each file was asked for (ranges included).
  int Count(const std::string &url) const {
    return static_cast<int>(std::count(Asked.begin(), Asked.end(), url));
  }

  TFetchResult Fetch(const TFetchRequest &request) override {
    Asked.push_back(request.URL);
    TFetchResult result;
    if (Down) {
      result.Status = TFetchStatus::CannotConnect;
      result.Error = "cannot connect";
      return result;
    }
    const auto file = Files.find(request.URL);
    if (file == Files.end()) {
      result.Status = TFetchStatus::NotFound;
      result.Error = "HTTP status 404";
      return result;
    }
    const std::string &body = file->second;
    uint64_t first = 0;
    uint64_t length = body.size();
    if (request.Ranged) {
      first = request.Range.First;
      length = std::min<uint64_t>(request.Range.Length,
                                  body.size() - std::min<uint64_t>(first, body.size()));
    }
    const mirel::FileHandle out(
        request.Ranged
            ? mirel::DuplicateFile(request.FileFd)
            : mirel::OpenFileAt(request.FolderFd, request.Name,
                                mirel::OpenWrite | mirel::OpenCreate | mirel::OpenTruncate, 0600));
    if (out.Fd < 0) {
      result.Status = TFetchStatus::CannotWrite;
      return result;
    }
    // In parts, each taking its time, with the progress told after each.
    const uint64_t part = 64 * 1024;
    for (uint64_t done = 0; done < length;) {
      const uint64_t n = std::min(part, length - done);
      EXPECT_TRUE(mirel::WriteAt(out.Fd, body.data() + first + done, n, first + done));
      done += n;
      if (BytesPerMs > 0)
        Clock.Now += static_cast<uint32_t>(static_cast<double>(n) / BytesPerMs);
      result.Bytes = done;
      if (request.OnBytes)
        request.OnBytes(done, false);
    }
    result.Status = TFetchStatus::Done;
    return result;
  }

private:
  FakeClock &Clock;
};

// What the test makes an engine show.
struct EngineScript {
  std::string Title = "ZUL! Initializing mirelS.setup.exe.torrent";
  uint32_t ExitCode = 259;
  int Launched = 0;
  int Quits = 0;
  std::string CommandLine;
  std::vector<std::string> Screen;
};

class FakeEngine : public mirel::THeadlessDownloader {
public:
  FakeEngine(EngineScript &script, const std::string &commandLine)
      : THeadlessDownloader(commandLine, true), Script(script) {}
  std::string ReadTitle() override { return Script.Title; }
  std::vector<std::string> ReadScreen() override { return Script.Screen; }
  bool GetExitCode(std::uint32_t &code) override {
    code = Script.ExitCode;
    return true;
  }
  void BeginQuit() override { ++Script.Quits; }

private:
  EngineScript &Script;
};

// The user's temporary folder in a sandbox.
class SandboxFolders : public mirel::IRunFolders {
public:
  explicit SandboxFolders(std::string temp) : Temp(std::move(temp)) {}
  std::string TempFolder() override { return Temp; }
  mirel::TPrivateFolder MakeWorkFolder(const std::string &productId) override {
    return mirel::MakeWorkFolder(Temp, productId);
  }
  mirel::TPrivateFolder MakeEngineFolder(const mirel::TPrivateFolder &work,
                                         const std::string &name) override {
    return mirel::MakeEngineFolder(work, name);
  }

private:
  std::string Temp;
};

const char *const Base = "http://127.0.0.1:9/";
const char *const SetupName = "setup.exe";

// One run: the server holds the configuration, the metainfo and the setup
// file; the core runs on stand-ins.
struct CoreRun {
  explicit CoreRun(size_t size = 256 * 1024, int pieceLength = 32768, int32_t waitTime = 10,
                   std::string keys = {}) {
    Content.resize(size);
    for (size_t i = 0; i < size; ++i)
      Content[i] = static_cast<char>((i * 7919 + i / 4096) % 251);
    Server.Files[std::string(Base) + "Download.ini"] =
        "[Connection]\r\nWaitTime=" + std::to_string(waitTime) +
        "\r\n[Download]\r\nmirelS=" + Base + "files/" + SetupName + "\r\n";
    Server.Files[std::string(Base) + "mirelS.setup.exe.torrent"] =
        Metainfo(SetupName, Content, pieceLength);
    Server.Files[std::string(Base) + "files/" + SetupName] = Content;
    std::filesystem::create_directories(Temp);
    std::filesystem::create_directories(Own);
    mirel::TRunServices services;
    services.Fetches = &Server;
    services.Tick = [this] { return Clock.Now; };
    services.Folders = &Folders;
    services.LaunchEngine =
        [this](const std::string &, const std::string &exe, const std::string &args, bool,
               mirel::HeadlessOptions) -> std::unique_ptr<mirel::THeadlessDownloader> {
      ++Engine.Launched;
      Engine.CommandLine = exe + " " + args;
      return std::make_unique<FakeEngine>(Engine, Engine.CommandLine);
    };
    Core = std::make_unique<TMainCore>(View, TMainCore::Options{Base, Own, false, std::move(keys)},
                                       std::move(services));
    View.Core = Core.get();
  }

  // The monitor's timer: the next tick when the view asked for one, after
  // the interval it gave.
  bool Tick() {
    if (!View.MonitorOn)
      return false;
    Clock.Now += static_cast<uint32_t>(View.MonitorInterval);
    Core->timerUpdateMonitorTimer();
    return true;
  }

  // The engine's status title for amountMB of the file at rateKBs.
  static std::string Title(double amountMB, double rateKBs, const char *activity) {
    char text[256];
    std::snprintf(text, sizeof text, "%d%% Up: 0.00 MB @ 0.00 kB/s Down: %.2f MB @ %.2f kB/s | %s",
                  0, amountMB, rateKBs, activity);
    return text;
  }

  std::string SetupFile() const { return Temp + "mirelS/" + SetupName; }
  std::string Read(const std::string &path) const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  void WriteSetupFile(const std::string &bytes) const {
    std::ofstream out(SetupFile(), std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  mirel::test::Sandbox Box;
  std::string Temp = Box.path().string() + "/tmp/";
  std::string Own = Box.path().string() + "/own/";
  std::string Content;
  FakeClock Clock;
  FakeServer Server{Clock};
  SandboxFolders Folders{Temp};
  EngineScript Engine;
  RecordingView View;
  std::unique_ptr<TMainCore> Core;
};

TEST(CoreRun, BitTorrentToCompletion) {
  CoreRun run;
  run.Core->FormCreate();
  EXPECT_EQ(run.Core->Clock().WaitTimeSeconds(), 10);
  EXPECT_TRUE(run.Core->ServerConfig().Fetched);
  run.Core->FormActivate();
  ASSERT_TRUE(run.View.Boxes.empty()) << run.View.Boxes[0].Text;
  EXPECT_EQ(run.Core->State().Phase, mirel::TRunPhase::Following);
  EXPECT_EQ(run.Engine.Launched, 1);
  EXPECT_NE(run.Engine.CommandLine.find("ZULdnheadless.exe"), std::string::npos);
  EXPECT_EQ(run.View.MonitorInterval, TMainCore::MonitorPeriodMs);
  EXPECT_EQ(run.View.Labels[IMainView::TLabel::TranDes],
            "서버에 접속중입니다. 잠시만 기다려 주세요.");

  // The engine starts up, then brings the file in three ticks.
  ASSERT_TRUE(run.Tick());
  EXPECT_EQ(run.Core->Progress(), mirel::TProgress::None);
  const double total = run.Content.size() / 1048576.0;
  run.Engine.Title = CoreRun::Title(total / 4, 64, "Leeching: 25.0%");
  ASSERT_TRUE(run.Tick());
  EXPECT_EQ(run.Core->Progress(), mirel::TProgress::Engine);
  EXPECT_EQ(run.View.Labels[IMainView::TLabel::Speed], "64.00 KB/S");
  run.Engine.Title = CoreRun::Title(total / 2, 64, "Leeching: 50.0%");
  ASSERT_TRUE(run.Tick());
  // Complete: the file is in place, and the engine seeds with nothing more
  // to download.
  EXPECT_FALSE(run.Core->SetupReady());
  run.WriteSetupFile(run.Content);
  run.Engine.Title = CoreRun::Title(total, 0, "Seeding");
  ASSERT_TRUE(run.Tick());
  EXPECT_TRUE(run.Core->SetupReady());
  EXPECT_EQ(run.Core->State().Phase, mirel::TRunPhase::Complete);
  EXPECT_EQ(run.View.MonitorInterval, 0);
  EXPECT_TRUE(run.View.AutoExit);
  EXPECT_EQ(run.Engine.Quits, 1); // the engine ends during the auto-exit's wait
  EXPECT_EQ(run.Core->FallbackAttempts(), 0);
  EXPECT_EQ(run.Server.Count(std::string(Base) + "files/" + SetupName), 0);
  // Download.ini was read once, at the window's creation.
  EXPECT_EQ(run.Server.Count(std::string(Base) + "Download.ini"), 1);
  EXPECT_TRUE(run.View.Boxes.empty());
  // Without a web seed the screen is not read: every byte came from peers.
  EXPECT_EQ(run.Core->Sources().Peers, run.Content.size());
  EXPECT_EQ(run.Core->Sources().Server, 0u);
}

TEST(CoreRun, NoProgressThenTheFallback) {
  CoreRun run;
  run.Core->FormCreate();
  run.Core->FormActivate();
  ASSERT_EQ(run.Core->State().Phase, mirel::TRunPhase::Following);
  // The engine never gets past its start-up title: the fallback comes right
  // after the waiting time, and brings the whole file in one attempt.
  int ticks = 0;
  while (!run.Core->SetupReady() && ticks < 20 && run.Tick())
    ++ticks;
  ASSERT_TRUE(run.Core->SetupReady());
  EXPECT_EQ(ticks, 6); // 5 ticks of 2 s, then one 1 ms after the 10 s
  EXPECT_EQ(run.Core->Progress(), mirel::TProgress::Http);
  EXPECT_EQ(run.Core->State().Phase, mirel::TRunPhase::Complete);
  EXPECT_EQ(run.Core->FallbackAttempts(), 1);
  EXPECT_EQ(run.Read(run.SetupFile()), run.Content);
  EXPECT_GE(run.Server.Count(std::string(Base) + "files/" + SetupName), 1);
  EXPECT_EQ(run.Core->Sources().Server, run.Content.size());
  EXPECT_EQ(run.Core->Sources().Peers, 0u);
  // The fallback attempt reads the server's configuration anew.
  EXPECT_EQ(run.Server.Count(std::string(Base) + "Download.ini"), 2);
  EXPECT_TRUE(run.View.AutoExit);
  EXPECT_TRUE(run.View.Boxes.empty());
}

TEST(CoreRun, ASlowSwarmIsHandedOverToTheServer) {
  // 4 MiB; the swarm brings 64 KiB/s, the server 10 MiB/s.
  CoreRun run(4 * 1048576, 262144);
  run.Server.BytesPerMs = 10 * 1048576 / 1000.0;
  run.Core->FormCreate();
  run.Core->FormActivate();
  ASSERT_EQ(run.Core->State().Phase, mirel::TRunPhase::Following);
  const uint32_t start = run.Clock.Now;
  double amount = 0;
  int ticks = 0;
  while (!run.Core->SetupReady() && ticks < 60) {
    amount += 0.125; // 64 KiB/s over the tick's 2 s
    run.Engine.Title = CoreRun::Title(amount, 64, "Leeching: ");
    if (!run.Tick())
      break;
    ++ticks;
  }
  ASSERT_TRUE(run.Core->SetupReady());
  EXPECT_TRUE(run.Core->Clock().SwarmTooSlow());
  EXPECT_EQ(run.Core->FallbackAttempts(), 1);
  EXPECT_EQ(run.Read(run.SetupFile()), run.Content);
  // Handed over once progress had lasted a whole waiting time, long before
  // the swarm would have finished (64 s).
  EXPECT_LT(run.Clock.Now - start, 20000u);
  // The measurement used the configuration read at the window's creation;
  // only the fallback attempt read it anew.
  EXPECT_EQ(run.Server.Count(std::string(Base) + "Download.ini"), 2);
  EXPECT_TRUE(run.View.Boxes.empty());
}

// With [TopUp] the engine gets the setup file's URL as its web seed, and a
// slow swarm is topped up by the engine instead of handed over: the server
// is never measured, and no fallback starts while the swarm grows.
TEST(CoreRun, WithATopUpTheEngineGetsTheServerAndASlowSwarmStays) {
  CoreRun run(4 * 1048576, 262144);
  run.Server.BytesPerMs = 10 * 1048576 / 1000.0;
  run.Server.Files[std::string(Base) + "Download.ini"] += "[TopUp]\r\nRate=4096\r\nDelay=5\r\n";
  run.Core->FormCreate();
  run.Core->FormActivate();
  ASSERT_EQ(run.Core->State().Phase, mirel::TRunPhase::Following);
  EXPECT_NE(run.Engine.CommandLine.find(" --web_seed \"" + std::string(Base) + "files/" +
                                        SetupName + "\" --web_seed_rate 4096 --web_seed_delay 5 "),
            std::string::npos)
      << run.Engine.CommandLine;
  double amount = 0;
  for (int ticks = 0; ticks < 20; ++ticks) {
    amount += 0.125;
    run.Engine.Title = CoreRun::Title(amount, 64, "Leeching: ");
    ASSERT_TRUE(run.Tick());
  }
  EXPECT_EQ(run.Core->State().Phase, mirel::TRunPhase::Following);
  EXPECT_FALSE(run.Core->Clock().SwarmTooSlow());
  EXPECT_EQ(run.Core->FallbackAttempts(), 0);
  EXPECT_EQ(run.Server.Count(std::string(Base) + "files/" + SetupName), 0);
}

// A topped-up run that completes on BitTorrent: the server's part is what
// the engine's console shows as the web seed's, read before the engine
// ends; the rest came from peers.
TEST(CoreRun, ATopUpsBytesBySourceComeFromTheEnginesConsole) {
  CoreRun run(4 * 1048576, 262144);
  run.Server.Files[std::string(Base) + "Download.ini"] += "[TopUp]\r\nRate=0\r\n";
  run.Core->FormCreate();
  run.Core->FormActivate();
  ASSERT_EQ(run.Core->State().Phase, mirel::TRunPhase::Following);
  run.Engine.Screen = {"Down: 4.00 MB", "From peers: 1.50 MB, from the server: 2.50 MB"};
  run.WriteSetupFile(run.Content);
  run.Engine.Title = CoreRun::Title(4, 0, "Seeding");
  ASSERT_TRUE(run.Tick());
  ASSERT_TRUE(run.Core->SetupReady());
  EXPECT_EQ(run.Core->Sources().Server, 2621440u);
  EXPECT_EQ(run.Core->Sources().Peers, 4u * 1048576 - 2621440u);
  EXPECT_EQ(run.Server.Count(std::string(Base) + "files/" + SetupName), 0);
}

// Without [TopUp] the engine's command line names no web seed.
TEST(CoreRun, WithoutATopUpTheEngineGetsNoServer) {
  CoreRun run;
  run.Core->FormCreate();
  run.Core->FormActivate();
  EXPECT_EQ(run.Engine.CommandLine.find("--web_seed"), std::string::npos) << run.Engine.CommandLine;
}

TEST(CoreRun, EachRefusalOfThePreparation) {
  struct Case {
    const char *name;
    bool serverDown;
    std::string keys;
    const char *box;
    mirel::TRunPhase phase;
    bool ends;
  };
  const std::array<Case, 2> cases{{
      {"the server is down: the window stays with its button",
       true,
       {},
       "서버에 접속할 수 없습니다.\r\n프로그램을 종료하고 잠시 후에 다시 실행하세요.",
       mirel::TRunPhase::Halted,
       false},
      {"no statement of the publisher: refused, and the downloader ends", false,
       "k1=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
       "서버에서 받은 파일이 배포자의 것임을 확인할 수 없습니다.\r\n잠시 후에 다시 실행하세요.",
       mirel::TRunPhase::Preparing, true},
  }};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CoreRun run(256 * 1024, 32768, 10, c.keys);
    run.Server.Down = c.serverDown;
    run.Core->FormCreate();
    run.Core->FormActivate();
    ASSERT_EQ(run.View.Boxes.size(), 1u);
    EXPECT_EQ(run.View.Boxes[0].Text, c.box);
    EXPECT_EQ(run.Core->State().Phase, c.phase);
    EXPECT_EQ(run.Core->EndRequested(), c.ends);
    EXPECT_EQ(run.Engine.Launched, 0);
    EXPECT_EQ(run.View.MonitorInterval, 0);
    EXPECT_FALSE(run.Tick());
  }
}

} // namespace
