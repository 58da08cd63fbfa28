#include "MainCore.h"

#include "Bundle.h"
#include "Handoff.h"
#include "Identity.h"
#include "ServerProbe.h"
#include "SignedMetainfo.h"
#include "WorkFolder.h"
#include "engine/EngineBuild.h"
#include "metainfo/TorrentFile.h"
#include "net/FetchService.h"
#include "net/ServerConfig.h"
#include "net/URLHelpers.h"
#include "platform/ConsoleProcess.h"
#include "platform/DebugTrace.h"
#include "platform/FileAt.h"
#include "platform/FileHandle.h"
#include "platform/FolderFile.h"
#include "platform/MessagePump.h"
#include "platform/SetupFile.h"
#include "platform/TempFolder.h"
#include "platform/TickCount.h"
#include "trust/Signature.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <optional>
#include <strings.h>
#include <vector>

namespace mirel {

namespace {

const char *const TextConnecting = "서버에 접속중입니다. 잠시만 기다려 주세요.";
const char *const TextServerDown =
    "서버에 접속할 수 없습니다.\r\n프로그램을 종료하고 잠시 후에 다시 실행하세요.";
const char *const TextCannotWrite = "선택한 경로에 파일을 받을 수 없습니다.";
const char *const TextCannotWriteBox =
    "선택한 경로에 파일을 받을 수 없습니다.\r\n다시 실행한 후 다른 경로를 지정해 주세요.";
const char *const TextBadMetainfo =
    "Torrent파일이 정상적이지 않습니다.\r\n잠시 후에 다시 실행하세요.";
const char *const TextNotPublisher = "서버에서 받은 파일이 배포자의 것임을 확인할 수 없습니다.";
const char *const TextNotPublisherBox =
    "서버에서 받은 파일이 배포자의 것임을 확인할 수 없습니다.\r\n잠시 후에 다시 실행하세요.";
// The statement vouches for the metainfo, but not for this downloader now.
const char *const TextOtherProduct = "서버에서 받은 파일이 이 프로그램의 것이 아닙니다.";
const char *const TextExpired = "서버에서 받은 파일의 서명 기한이 지났습니다.";
const char *const TextHashMismatch = "서버에서 받은 파일이 서명된 파일과 다릅니다.";
const char *const TextKeyNotAccepted = "서버에서 받은 파일의 서명 키를 신뢰할 수 없습니다.";
const char *const TextOlderSerial = "서버에서 받은 파일이 이전에 받은 것보다 오래된 버전입니다.";
const char *const TextTryLater = "\r\n잠시 후에 다시 실행하세요.";
const char *const TextFallback = "서버에서 파일을 다운받고 있습니다.";
const char *const TextFallbackFailed = "서버에서 파일을 받지 못했습니다.";
const char *const TextFallbackFailedBox =
    "서버에서 파일을 받지 못했습니다.\r\n잠시 후에 다시 실행하세요.";
const char *const TextCopying = "설치 파일을 복사하고 있습니다.";
const char *const CaptionWarning = "경고";
const char *const TextFolderNotPrivate = "작업 폴더를 안전하게 사용할 수 없습니다.";
const char *const TextFolderNotPrivateBox =
    "작업 폴더를 안전하게 사용할 수 없습니다.\r\n다른 사용자의 폴더이거나 다른 사용자가 바꿀 수 "
    "있는 폴더입니다:\r\n";
// The engine refuses a larger metainfo file, so a larger body is no metainfo.
constexpr uint64_t MetainfoMaxBytes = 32 * 1024 * 1024;

} // namespace

// --- the engine slots' view of the window -----------------------------------

std::string TEngineHostBridge::EngineFolder() const {
  return Core.Paths().EngineFolder;
}
std::string TEngineHostBridge::EngineExeName() const {
  return Core.Paths().EngineExeName;
}
bool TEngineHostBridge::ShowEngineConsole() const {
  return Core.Settings().ShowEngineConsole;
}
bool TEngineHostBridge::HttpChosen() const {
  return Core.Clock().HttpChosen();
}
void TEngineHostBridge::StopMonitor() {
  Core.StopMonitoring();
}
void TEngineHostBridge::ErrorBox(const std::string &caption, const std::string &text) {
  Core.MessageBox(text, caption, IMainView::TIcon::Critical);
}
void TEngineHostBridge::EndApplication() {
  Core.EndDownloader();
}
ConsoleViewFactory TEngineHostBridge::ConsoleViews() const {
  return Core.View().ConsoleViews();
}
void TEngineHostBridge::EngineTitleArrived(const std::string &title) {
  Core.EngineTitleArrived(title);
}

// --- the window's life ------------------------------------------------------------

TMainCore::TMainCore(IMainView &view, Options options, TRunServices services)
    : View_(view), Options_(std::move(options)),
      Fetches_(services.Fetches != nullptr ? *services.Fetches : DefaultFetchService()),
      Tick_(std::move(services.Tick)),
      Folders_(services.Folders != nullptr ? *services.Folders : SystemFolders()) {
  Engines_.Launcher = std::move(services.LaunchEngine);
}

uint32_t TMainCore::Now() const {
  return Tick_ ? Tick_() : GetTickCount();
}

TMainCore::~TMainCore() {
  // Engines are stopped by the close handling; one still held (the window
  // went away without a close) is stopped here.
  Engines_.StopAllEngines();
}

void TMainCore::FormCreate() {
  View_.SetLabel(IMainView::TLabel::Caption, ApplicationTitle(DisplayName, ProductId));
  Paths_ = TRunPaths{};
  Paths_.EngineFolderName = ProductId + EngineFolderSuffix;
  Paths_.EngineExeName = "ZULdnheadless.exe";
  Paths_.MetainfoFileName = ProductId + ".setup.exe.torrent";
  Paths_.SignatureFileName = Paths_.MetainfoFileName + ".sig";
  const int waitTime = ReadWaitTime();
  Clock_.Start(Now(), waitTime);
  State_.Phase = TRunPhase::Created;
  State_.Monitoring = false;
  State_.Closing = false;
  Metainfo_.reset();
  Engines_.Reset();
  ApplyNetworkSettings();
}

void TMainCore::ApplyNetworkSettings() {
  // As "Download.ini" said when ReadWaitTime fetched it; without one, every
  // feature stays on.
  const TNetworkSettings &network = Config_.Network;
  Engines_.Settings.Utp = network.Utp;
  Engines_.Settings.PortMapping = network.PortMapping;
  Engines_.Settings.HolePunch = network.HolePunch;
}

void TMainCore::ApplyTopUp() {
  Engines_.Settings.WebSeed.clear();
  if (!Config_.TopUp)
    return;
  // The fallback's URL, as one argument of the engine's command line: a URL
  // that would need quotes inside quotes, or has blanks, is not handed on.
  const std::string url = Config_.DownloadURL(Options_.ServerBaseUrl, Paths_.SetupFileName);
  const bool plain =
      (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0) &&
      std::none_of(url.begin(), url.end(), [](unsigned char c) { return c <= ' ' || c == '"'; });
  if (!plain) {
    DebugTrace("top-up: the setup file's URL cannot be handed to the engine; no top-up\\n");
    return;
  }
  if (url.rfind("https://", 0) == 0 && !EngineFetchesHttps()) {
    DebugTrace("top-up: this system's engine fetches no https server; no top-up\\n");
    return;
  }
  Engines_.Settings.WebSeed = url;
  Engines_.Settings.WebSeedRate = Config_.TopUp->RateKiB;
  Engines_.Settings.WebSeedDelay = Config_.TopUp->DelaySeconds;
}

void TMainCore::btnCancelClick() {
  if (!View_.ButtonEnabled())
    return;
  StopMonitoring();
  View_.SetButtonEnabled(false);
  View_.CloseWindow();
}

void TMainCore::timerAutoExitTimer() {
  View_.StopAutoExitTimer();
  btnCancelClick();
}

void TMainCore::WindowClosed() {
  if (State_.Window == TWindowEnd::Closed)
    return;
  State_.Window = TWindowEnd::Closed;
  FormClose();
}

void TMainCore::EndDownloader() {
  if (State_.Window == TWindowEnd::Open)
    State_.Window = TWindowEnd::Ending;
  View_.HideWindow();
  if (OnEndRequested_)
    OnEndRequested_();
}

void TMainCore::MessageBox(const std::string &text, const std::string &caption,
                           IMainView::TIcon icon) {
  View_.MessageBox(text, caption, icon);
}

void TMainCore::FormKeyDown(uint16_t key, TShiftState shift) {
  Engines_.FormKeyDown(key, shift);
}

// --- preparation --------------------------------------------------------------------

void TMainCore::FormActivate() {
  // A close that came before the activation ends the run: nothing starts.
  if (State_.Activated() || Ended())
    return;
  State_.Phase = TRunPhase::Preparing;
  if (!OpenFolders() || !FetchMetainfo())
    return;
  StartEngine();
}

int TMainCore::ReadWaitTime() {
  // The first write of a run: only into a private work folder. The folder is
  // held from here on; its path is kept from the activation on.
  WorkDir_ = Folders_.MakeWorkFolder(ProductId);
  Paths_.WorkFolder = WorkDir_.Path();
  Config_ = TServerConfig{};
  if (WorkDir_.IsOpen() && WorkDir_.ClearName(ConfigFileName))
    Config_ = ReadServerConfig();
  return Config_.WaitTime;
}

TServerConfig TMainCore::ReadServerConfig() {
  TFetchContext context;
  context.Service = &Fetches_;
  context.Display = &Display_;
  context.Closing = &State_.Closing;
  context.FolderFd = WorkDir_.Fd();
  return mirel::ReadServerConfig(Paths_.WorkFolder, Options_.ServerBaseUrl, ProductId, context);
}

bool TMainCore::OpenFolders() {
  if (!WorkDir_.IsOpen())
    WorkDir_ = Folders_.MakeWorkFolder(ProductId);
  if (!WorkDir_.IsOpen()) {
    if (WorkDir_.Refused())
      RefuseWorkFolder();
    else
      EndDownloader();
    return false;
  }
  Paths_.WorkFolder = WorkDir_.Path();
  EngineDir_ = Folders_.MakeEngineFolder(WorkDir_, Paths_.EngineFolderName);
  if (!EngineDir_.IsOpen()) {
    RefuseWorkFolder();
    return false;
  }
  Paths_.EngineFolder = EngineDir_.Path();
  Paths_.MetainfoPath = Paths_.EngineFolder + Paths_.MetainfoFileName;
  EngineDir_.ClearName(Paths_.MetainfoFileName);
  EngineDir_.ClearName(Paths_.SignatureFileName);
  View_.SetGaugeRange(13);
  View_.SetGaugeValue(0);
  View_.Repaint();
  return true;
}

bool TMainCore::FetchMetainfo() {
  // The fetch pumps the window's messages, so the window repaints and the
  // button ends the run while it lasts; it is bounded in time and size.
  TFetchRequest metainfo =
      TFetchRequest::IntoFolder(Options_.ServerBaseUrl + Paths_.MetainfoFileName, EngineDir_.Fd(),
                                Paths_.MetainfoFileName, SmallFileLimits(MetainfoMaxBytes));
  metainfo.Escape = true;
  metainfo.Closing = &State_.Closing;
  const TFetchResult fetchedFile = Fetches_.Fetch(metainfo);
  // Closed while it ran: the close handling has already cleaned up.
  if (Ended())
    return false;
  if (!fetchedFile.Ok()) {
    MessageBox(TextServerDown, CaptionWarning, IMainView::TIcon::Critical);
    Display_.SetStatusText(TextServerDown);
    View_.SetButtonText("종료");
    State_.Phase = TRunPhase::Halted;
    return false;
  }
  // The publisher's signature comes the same way; a failed fetch leaves no
  // file, and a missing signature is refused below like a wrong one.
  if (!Options_.PublisherKeys.empty()) {
    TFetchRequest signature = TFetchRequest::IntoFolder(
        Options_.ServerBaseUrl + Paths_.SignatureFileName, EngineDir_.Fd(),
        Paths_.SignatureFileName, SmallFileLimits(MaxSignatureFileBytes));
    signature.Escape = true;
    signature.Closing = &State_.Closing;
    Fetches_.Fetch(signature);
    if (Ended())
      return false;
  }
  View_.SetGaugeValue(View_.GaugeValue() + 2);
  View_.Repaint();

  // Read once: these bytes are checked, loaded, and written back for the
  // engine, so nothing that changes the file afterwards is ever used.
  const TFetchedMetainfo fetched =
      CheckFetchedMetainfo(EngineDir_, Paths_.MetainfoFileName, Paths_.SignatureFileName,
                           Options_.PublisherKeys, WorkDir_, ProductId, std::time(nullptr));
  if (fetched.Trust == TMetainfoTrust::Refused) {
    RefuseMetainfo(fetched);
    return false;
  }
  DebugTrace(fetched.Trace);
  if (fetched.Trust == TMetainfoTrust::Unread) {
    MessageBox(TextBadMetainfo, CaptionWarning, IMainView::TIcon::Critical);
    EndDownloader();
    return false;
  }
  if (!WriteEngineFiles(fetched.Bytes))
    return false;
  if (!LoadMetainfo(fetched.Bytes) || IsReservedName(Metainfo_->Name)) {
    MessageBox(TextBadMetainfo, CaptionWarning, IMainView::TIcon::Critical);
    EndDownloader();
    return false;
  }
  View_.SetGaugeValue(View_.GaugeMaximum());
  return true;
}

bool TMainCore::WriteEngineFiles(const std::string &metainfoBytes) {
  if (!WriteFolderFile(EngineDir_, Paths_.MetainfoFileName, metainfoBytes, MetainfoFile_)) {
    CannotWrite();
    return false;
  }
  for (const TBundleRow &row : BundleTable) {
    if (!WriteBundleEntry(row.Name, row.Type, Paths_.EngineFolder + row.FileName)) {
      CannotWrite();
      return false;
    }
    View_.SetGaugeValue(View_.GaugeValue() + 1);
    View_.Repaint();
  }
  return true;
}

bool TMainCore::LoadMetainfo(const std::string &bytes) {
  Metainfo_ = std::make_unique<TTorrentFile>();
  TMemoryStream stream(bytes);
  try {
    if (!Metainfo_->LoadFromStream(stream))
      return false;
  } catch (const std::exception &) {
    return false;
  }
  // The name becomes a path in the work folder and next to the downloader:
  // a metainfo whose name is not one plain file name does not load.
  return IsSafeSetupFileName(Metainfo_->Name);
}

void TMainCore::StartEngine() {
  Paths_.SetupFileName = Metainfo_->Name;
  Paths_.TargetPath = Paths_.WorkFolder + Paths_.SetupFileName;
  // Only the engine file written above is ever started, and the engine
  // writes the setup file under a name that holds no link.
  RemoveAt(WorkDir_.Fd(), ProbeFileName()); // a measurement of an earlier run
  if (!EngineFileUnchanged() || !MetainfoFileUnchanged() ||
      !WorkDir_.ClearName(Paths_.SetupFileName)) {
    CannotWrite();
    return;
  }
  KeepSetupFileOwn(WorkDir_.Fd(), Paths_.SetupFileName);
  ApplyTopUp();
  if (!Engines_.StartTransfer(Paths_.MetainfoPath, Paths_.TargetPath, Metainfo_.get()))
    return;
  // An engine that cannot run (a noexec mount, say) leaves the file to the
  // fallback at the next tick instead of after the waiting time.
  if (std::none_of(std::begin(Engines_.Slots), std::end(Engines_.Slots),
                   [](const TDownload &slot) { return slot.Active; }))
    Clock_.ChooseHttp();

  Clock_.SetTotalBytes(Metainfo_->TotalLength);
  Display_.SetGaugeTotal(Metainfo_->TotalLength);
  Display_.SetStatusText(TextConnecting);
  State_.Phase = TRunPhase::Following;
  State_.Monitoring = true;
  View_.StartMonitorTimer(MonitorPeriodMs);
}

bool TMainCore::WriteBundleEntry(const std::string &name, const std::string &type,
                                 const std::string &path) {
  // Files of the engine folder are written through its descriptor, and the
  // engine's identity is kept to check before it is started.
  const std::string &folder = Paths_.EngineFolder;
  const bool inEngineFolder = EngineDir_.IsOpen() && path.rfind(folder, 0) == 0 &&
                              path.find('/', folder.size()) == std::string::npos;
  if (!inEngineFolder)
    return mirel::WriteBundleEntry(name, type, path);
  const std::string fileName = path.substr(folder.size());
  TFileIdentity written;
  if (!mirel::WriteBundleEntry(name, type, EngineDir_, fileName, &written))
    return false;
  if (fileName == Paths_.EngineExeName)
    EngineFile_ = written;
  return true;
}

bool TMainCore::EngineFileUnchanged() const {
  const FileHandle file(EngineDir_.IsOpen() ? EngineDir_.OpenFile(Paths_.EngineExeName) : -1);
  return file.Fd >= 0 && EngineFile_.Inode != 0 && IdentityOf(file.Fd) == EngineFile_;
}

bool TMainCore::MetainfoFileUnchanged() const {
  const FileHandle file(EngineDir_.IsOpen() ? EngineDir_.OpenFile(Paths_.MetainfoFileName) : -1);
  return file.Fd >= 0 && MetainfoFile_.Inode != 0 && IdentityOf(file.Fd) == MetainfoFile_;
}

bool TMainCore::IsReservedName(const std::string &name) const {
  const std::string serialFile = HighestSerialFileName(ProductId);
  std::vector<std::string> reserved{Paths_.EngineFolderName,
                                    ConfigFileName,
                                    PartialFileName(ConfigFileName),
                                    Paths_.MetainfoFileName,
                                    Paths_.SignatureFileName,
                                    OwnFileName_,
                                    serialFile,
                                    serialFile + ".new"};
  for (const TBundleRow &row : BundleTable)
    reserved.emplace_back(row.FileName);
  return std::any_of(reserved.begin(), reserved.end(), [&](const std::string &used) {
    return !used.empty() && strcasecmp(used.c_str(), name.c_str()) == 0;
  });
}

void TMainCore::RefuseWorkFolder() {
  Display_.SetStatusText(TextFolderNotPrivate);
  MessageBox(TextFolderNotPrivateBox + Folders_.TempFolder() + ProductId + PathSeparator,
             CaptionWarning, IMainView::TIcon::Critical);
  EndDownloader();
}

void TMainCore::RefuseMetainfo(const TFetchedMetainfo &fetched) {
  DebugTrace(fetched.Trace);
  const char *text = nullptr;
  switch (fetched.Refusal) {
  case TMetainfoRefusal::SerialNotRecorded:
    CannotWrite();
    return;
  case TMetainfoRefusal::OtherProduct:
    text = TextOtherProduct;
    break;
  case TMetainfoRefusal::Expired:
    text = TextExpired;
    break;
  case TMetainfoRefusal::HashMismatch:
    text = TextHashMismatch;
    break;
  case TMetainfoRefusal::KeyNotAccepted:
    text = TextKeyNotAccepted;
    break;
  case TMetainfoRefusal::OlderSerial:
    text = TextOlderSerial;
    break;
  case TMetainfoRefusal::None:
  case TMetainfoRefusal::NotPublisher:
    break;
  }
  if (text == nullptr) {
    Display_.SetStatusText(TextNotPublisher);
    MessageBox(TextNotPublisherBox, CaptionWarning, IMainView::TIcon::Critical);
  } else {
    Display_.SetStatusText(text);
    MessageBox(std::string(text) + TextTryLater, CaptionWarning, IMainView::TIcon::Critical);
  }
  EndDownloader();
}

void TMainCore::CannotWrite() {
  Display_.SetStatusText(TextCannotWrite);
  MessageBox(TextCannotWriteBox, CaptionWarning, IMainView::TIcon::Critical);
  EndDownloader();
}

// --- monitor ----------------------------------------------------------------------

// The steps of a tick, as the run takes them.
class TMainCore::TTickSteps : public ITickSteps {
public:
  explicit TTickSteps(TMainCore &core) : Core(core) {}
  bool FallbackDue() override { return Core.Clock_.FallbackDue(Core.Now()); }
  bool RunFallback() override { return Core.RunFallback(); }
  bool FollowEngines() override { return Core.RunEngineSlots(); }
  // The engine's top-up takes the place of the slow-swarm hand-over.
  bool WantsServerRate() override {
    return !Core.Config_.TopUp && Core.Clock_.WantsHttpRate(Core.Now());
  }
  void MeasureServer() override { Core.MeasureServer(); }
  bool Closing() const override { return Core.State_.Closing; }
  uint32_t NextDelay() override { return Core.Clock_.NextTickDelay(Core.Now(), MonitorPeriodMs); }

private:
  TMainCore &Core;
};

void TMainCore::timerUpdateMonitorTimer() {
  View_.StopMonitorTimer();
  TTickSteps steps(*this);
  if (const std::optional<uint32_t> next = MonitorTick_.Run(steps))
    View_.StartMonitorTimer(static_cast<int>(*next));
}

void TMainCore::EngineTitleArrived(const std::string &title) {
  // Growth counts from the title that shows it, not from the tick that next
  // reads it: a stall then falls back after the waiting time, not up to a
  // tick period later. (The console window drains the engine's output as it
  // comes; the tick still notes what arrived without it.)
  double amount = 0;
  if (TitleDownloadedMB(title, amount))
    Clock_.NoteAmount(amount, Now());
  // So does completion: a seeding title is read by a tick at once, not up
  // to a period later (the tick may be running: it then re-arms at once).
  if (TitleShowsSeeding(title) && FollowingEngines() && !MonitorTick_.SeedingArrived())
    View_.StartMonitorTimer(0);
}

bool TMainCore::FollowingEngines() const {
  return State_.FollowingEngines() && !Clock_.HttpChosen();
}

void TMainCore::StopMonitoring() {
  State_.Monitoring = false;
  View_.StopMonitorTimer();
}

bool TMainCore::RunEngineSlots() {
  bool rearm = true;
  const uint32_t now = Now();
  for (int i = 0; i < SlotCount; ++i) {
    TDownload &slot = Engines_.Slots[i];
    if (!slot.Active || slot.Exited || !slot.Engine || !slot.Engine->Running())
      continue;
    uint32_t code = 0;
    if (!slot.Engine->GetExitCode(code))
      continue;
    if (code != ConsoleProcess::StillActive) {
      DebugTrace("the engine exited with code " + std::to_string(code) + "\\n");
      slot.Exited = true;
      Engines_.ReleaseSlot(i);
      // Crashed, killed or ended on its own: after progress the fallback
      // runs at the next tick, and so it does when no engine is left.
      Clock_.EngineEnded(false);
      if (std::none_of(std::begin(Engines_.Slots), std::end(Engines_.Slots),
                       [](const TDownload &other) { return other.Active; }))
        Clock_.ChooseHttp();
      continue;
    }
    const std::string title = slot.Engine->ReadTitle();
    if (IsFatalTitle(title)) {
      // The engine stopped on an error and only waits for its key.
      DebugTrace("the engine stopped on an error\\n");
      Clock_.EngineEnded(true);
      continue;
    }
    const TTitleOutcome shown =
        ApplyStatusTitle(title, slot, Metainfo_ ? Metainfo_->TotalLength : 0, Display_);
    if (shown.BarMoved)
      Clock_.NoteBarMoved();
    if (shown.Complete && !SetupFileExact()) {
      // Not the metainfo's file after all: the fallback checks it piece by
      // piece and fetches what is wrong.
      DebugTrace("completion: the setup file is not of the metainfo's length\\n");
      Clock_.ChooseHttp();
      continue;
    }
    if (shown.Complete) {
      NoteEngineSources();
      CompletionDisplay();
      rearm = false;
      // The engines end during the auto-exit's wait rather than after it.
      if (!State_.Closing)
        Engines_.BeginQuitAll();
      continue;
    }
    Clock_.NoteAmount(slot.DownloadedMB, now);
    // A complete file shows "Seeding" with nothing more to download: that
    // is no stall.
    if (slot.SeedingSeen)
      Clock_.RestartGrowth(now);
  }
  return rearm;
}

void TMainCore::MeasureServer() {
  // A range of the setup file from the server, into a side file of the work
  // folder, while the engine goes on; the clock weighs the two rates. The
  // server's configuration is the one read at the window's creation.
  const std::string url = Config_.DownloadURL(Options_.ServerBaseUrl, Paths_.SetupFileName);
  if (!Probe_ && Metainfo_)
    Probe_ = std::make_unique<TServerProbe>(Fetches_, *Metainfo_);
  double rate = 0;
  if (Probe_ && WorkDir_.IsOpen()) {
    const FileHandle setup(
        OpenFileAt(WorkDir_.Fd(), Paths_.SetupFileName, OpenRead | OpenNonBlocking));
    rate = Probe_->Measure(url, WorkDir_.Fd(), ProbeFileName(), setup.Fd, &State_.Closing,
                           [this] { return Now(); });
  }
  const uint32_t now = Now();
  Clock_.NoteHttpRate(rate, now);
  DebugTrace("monitor: the swarm brings " + std::to_string(std::lround(Clock_.SwarmRate())) +
             " bytes/s, the server " + std::to_string(std::lround(rate)) + " bytes/s (" +
             std::to_string(Probe_ ? Probe_->Fetched() : 0) + " bytes measured so far)\\n");
}

std::string TMainCore::ProbeFileName() const {
  return Paths_.SetupFileName + ".rate";
}

std::string TMainCore::ReadDownloadURL() {
  // Each fallback attempt reads the server's configuration anew, so a
  // changed fallback URL counts from the next attempt.
  WorkDir_.ClearName(ConfigFileName);
  Config_ = ReadServerConfig();
  return Config_.DownloadURL(Options_.ServerBaseUrl, Paths_.SetupFileName);
}

bool TMainCore::RunFallback() {
  if (State_.FallbackAttempts == 0)
    DebugTrace(std::string("fallback: ") +
               (Clock_.SwarmTooSlow()    ? "the swarm is slower than the server"
                : Clock_.GrowthStarted() ? "after progress"
                                         : "before any progress") +
               "\\n");
  if (State_.Phase != TRunPhase::Fallback)
    NoteEngineSources();
  State_.Phase = TRunPhase::Fallback;
  Engines_.StopAllEngines();
  Display_.SetStatusText(TextFallback);
  const std::string url = ReadDownloadURL();
  ++State_.FallbackAttempts;
  TFallbackFetch::TOutcome outcome = TFallbackFetch::TOutcome::Failed;
  if (Metainfo_ && WorkDir_.IsOpen()) {
    KeepSetupFileOwn(WorkDir_.Fd(), Paths_.SetupFileName);
    if (!Fallback_)
      Fallback_ =
          std::make_unique<TFallbackFetch>(*Metainfo_, State_.Closing, [] { ProcessMessages(); });
    const auto total = static_cast<uint64_t>(std::max<int64_t>(Metainfo_->TotalLength, 0));
    // One connection for all the parts of this attempt, closed at its end, so
    // no socket is left open for the setup program to inherit.
    THttpRangeSource server(Fetches_, url, total, &Display_, &State_.Closing);
    // What the measurements of the server fetched joins the engine's
    // pieces before the file is checked.
    outcome = Fallback_->Attempt(
        WorkDir_.Fd(), Paths_.SetupFileName, server,
        [this](uint64_t have) { Display_.SetProgressBytes(static_cast<int64_t>(have)); },
        [this](int fd) {
          if (Probe_)
            DebugTrace("fallback: " +
                       std::to_string(Probe_->CopyInto(WorkDir_.Fd(), ProbeFileName(), fd)) +
                       " bytes from the measurements of the server\\n");
          RemoveAt(WorkDir_.Fd(), ProbeFileName());
        });
  }
  if (Fallback_)
    DebugTrace("fallback: " +
               std::to_string(Fallback_->BytesFetched() + (Probe_ ? Probe_->Fetched() : 0)) +
               " bytes from the server so far\\n");
  switch (outcome) {
  case TFallbackFetch::TOutcome::Complete:
    CompletionDisplay();
    return false;
  case TFallbackFetch::TOutcome::Aborted:
    return true; // closing: the tick ends the monitoring
  case TFallbackFetch::TOutcome::Progress:
    State_.FailedFallbacks = 0;
    return true;
  case TFallbackFetch::TOutcome::Failed:
    break;
  }
  if (++State_.FailedFallbacks < MaxFailedFallbacks)
    return true;
  GiveUpFallback();
  return false;
}

void TMainCore::GiveUpFallback() {
  // The server's file keeps failing: say so and end; nothing is opened, and
  // the pieces that are right stay for the next run.
  DebugTrace("fallback: giving up after " + std::to_string(State_.FailedFallbacks) +
             " failed attempts\\n");
  Display_.SetStatusText(TextFallbackFailed);
  MessageBox(TextFallbackFailedBox, CaptionWarning, IMainView::TIcon::Critical);
  if (!State_.Closing)
    View_.CloseWindow();
}

// --- completion ---------------------------------------------------------------------

void TMainCore::NoteEngineSources() {
  // Only an engine with the server as its web seed shows the line.
  if (Engines_.Settings.WebSeed.empty())
    return;
  for (TDownload &slot : Engines_.Slots) {
    TSourcesMB sources;
    if (slot.Active && slot.Engine && slot.Engine->Running() &&
        ScreenSourcesMB(slot.Engine->ReadScreen(), sources))
      State_.EngineServerBytes =
          std::max<uint64_t>(State_.EngineServerBytes,
                             static_cast<uint64_t>(std::llround(sources.Server * 1048576.0)));
  }
}

TRunSources TMainCore::Sources() const {
  // The server's part: what the engines took from it as their web seed, and
  // what the fallback and the measurements fetched; the rest of the file
  // came from peers.
  const auto total =
      static_cast<uint64_t>(Metainfo_ ? std::max<int64_t>(Metainfo_->TotalLength, 0) : 0);
  TRunSources sources;
  sources.Server = State_.EngineServerBytes + (Fallback_ ? Fallback_->BytesFetched() : 0) +
                   (Probe_ ? Probe_->Fetched() : 0);
  sources.Peers = total - std::min(sources.Server, total);
  return sources;
}

void TMainCore::TraceSources() {
  const TRunSources sources = Sources();
  DebugTrace("completion: " + std::to_string(sources.Peers) + " bytes from peers, " +
             std::to_string(sources.Server) + " bytes from the server\\n");
}

void TMainCore::CompletionDisplay() {
  TraceSources();
  ShowCompletionTexts(Display_);
  View_.SetButtonText("설치 시작");
  State_.Phase = TRunPhase::Complete;
  View_.SetGaugeValue(View_.GaugeMaximum());
  Display_.SetPercentText("100%");
  View_.StopMonitorTimer();
  View_.SetButtonText("종료");
  View_.StartAutoExitTimer();
  View_.ProcessMessages();
}

void TMainCore::FormClose() {
  ++State_.CloseCount;
  if (!State_.EnginesStopped())
    Engines_.StopAllEngines();
  State_.Closing = true;
  CompleteDownloadCallback();
}

bool TMainCore::SetupFileExact() const {
  return Metainfo_ && WorkDir_.IsOpen() && Metainfo_->TotalLength >= 0 &&
         CutToLength(WorkDir_.Fd(), Paths_.SetupFileName,
                     static_cast<uint64_t>(Metainfo_->TotalLength));
}

namespace {

// The window during the hand-off: a long copy shows its progress, and the
// window goes once the file is in place.
class THandoffWindow : public IHandoffView {
public:
  THandoffWindow(IMainView &view, TProgressDisplay &display) : View_(view), Display_(display) {}
  void CopyProgress(uint64_t done, uint64_t /*total*/) override {
    if (!Shown_)
      Display_.SetStatusText(TextCopying);
    Shown_ = true;
    Display_.SetProgressBytes(static_cast<int64_t>(done));
    View_.Repaint();
    View_.ProcessMessages();
  }
  void Placed() override { View_.HideWindow(); }

private:
  IMainView &View_;
  TProgressDisplay &Display_;
  bool Shown_ = false;
};

} // namespace

void TMainCore::CompleteDownloadCallback() {
  DebugTrace("CompleteDownloadCallback begin\\n");
  const std::string &name = Paths_.SetupFileName;
  TFileStatus st;
  const bool launchSetup = State_.SetupReady() && IsSafeSetupFileName(name) && WorkDir_.IsOpen() &&
                           StatAt(WorkDir_.Fd(), name, st) && st.Kind == TFileKind::File;
  if (launchSetup) {
    THandoffWindow window(View_, Display_);
    const THandoffResult handed = HandOver(WorkDir_.Fd(), Paths_.WorkFolder, Options_.OwnFolder,
                                           name, window, [this] { return Now(); });
    DebugTrace("CompleteDownloadCallback::ShellExecute ret=" + std::to_string(handed.ShellResult) +
               "\\n");
  }
  CleanUpEngineFolder();
  DebugTrace("CompleteDownloadCallback end\\n");
}

void TMainCore::CleanUpEngineFolder() {
  if (WorkDir_.IsOpen() && !Paths_.SetupFileName.empty())
    RemoveAt(WorkDir_.Fd(), ProbeFileName());
  if (EngineDir_.IsOpen() && !Paths_.SignatureFileName.empty()) {
    RemoveAt(EngineDir_.Fd(), Paths_.SignatureFileName);
    RemoveAt(EngineDir_.Fd(), PartialFileName(Paths_.SignatureFileName));
  }
  mirel::CleanUpEngineFolder(Paths_.EngineFolder, Paths_.MetainfoFileName);
}

} // namespace mirel
