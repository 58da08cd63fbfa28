#include "MainCore.h"

#include "Bundle.h"
#include "Completion.h"
#include "FileHandle.h"
#include "Identity.h"
#include "PieceMap.h"
#include "SetupFile.h"
#include "SignedMetainfo.h"
#include "TempFolder.h"
#include "metainfo/TorrentFile.h"
#include "net/ServerConfig.h"
#include "net/Signature.h"
#include "net/URLHelpers.h"
#include "platform/FileAt.h"
#include "platform/MessagePump.h"
#include "platform/TickCount.h"

#include <algorithm>
#include <climits>
#include <strings.h>
#include <vector>

namespace mirel {

TMainCore::TMainCore(IMainView &view, Options options)
    : View_(view), Options_(std::move(options)) {}

TMainCore::~TMainCore() {
  // Engines are stopped by the close handling; one still held (the window
  // went away without a close) is stopped here.
  Engines.StopAllEngines();
}

void TMainCore::btnCancelClick() {
  if (!View_.ButtonEnabled())
    return;
  View_.StopMonitorTimer();
  View_.SetButtonEnabled(false);
  View_.CloseWindow();
}

void TMainCore::timerAutoExitTimer() {
  View_.StopAutoExitTimer();
  btnCancelClick();
}

void TMainCore::WindowClosed() {
  if (Closed_)
    return;
  Closed_ = true;
  FormClose();
}

void TMainCore::EndDownloader() {
  EndRequested_ = true;
  View_.HideWindow();
  if (OnEndRequested)
    OnEndRequested();
}

bool TMainCore::WriteBundleEntry(const std::string &name, const std::string &type,
                                 const std::string &path) {
  // Files of the engine folder are written through its descriptor, and the
  // engine's identity is kept to check before it is started.
  const bool inEngineFolder = EngineDir_.IsOpen() && path.rfind(EngineFolder, 0) == 0 &&
                              path.find('/', EngineFolder.size()) == std::string::npos;
  if (!inEngineFolder)
    return mirel::WriteBundleEntry(name, type, path);
  const std::string fileName = path.substr(EngineFolder.size());
  TFileIdentity written;
  if (!mirel::WriteBundleEntry(name, type, EngineDir_, fileName, &written))
    return false;
  if (fileName == EngineExeName)
    EngineFile_ = written;
  return true;
}

bool TMainCore::EngineFileUnchanged() const {
  const FileHandle file(EngineDir_.IsOpen() ? EngineDir_.OpenFile(EngineExeName) : -1);
  return file.Fd >= 0 && EngineFile_.Inode != 0 && IdentityOf(file.Fd) == EngineFile_;
}

bool TMainCore::MetainfoFileUnchanged() const {
  const FileHandle file(EngineDir_.IsOpen() ? EngineDir_.OpenFile(MetainfoFileName) : -1);
  return file.Fd >= 0 && MetainfoFile_.Inode != 0 && IdentityOf(file.Fd) == MetainfoFile_;
}

bool TMainCore::IsReservedName(const std::string &name) const {
  std::vector<std::string> reserved{
      EngineFolderName, ConfigFileName,    PartialFileName(ConfigFileName),
      MetainfoFileName, SignatureFileName, OwnFileName};
  for (const TBundleRow &row : BundleTable)
    reserved.emplace_back(row.FileName);
  return std::any_of(reserved.begin(), reserved.end(), [&](const std::string &used) {
    return !used.empty() && strcasecmp(used.c_str(), name.c_str()) == 0;
  });
}

void TMainCore::CleanUpEngineFolder() {
  if (EngineDir_.IsOpen() && !SignatureFileName.empty()) {
    RemoveAt(EngineDir_.Fd(), SignatureFileName);
    RemoveAt(EngineDir_.Fd(), PartialFileName(SignatureFileName));
  }
  mirel::CleanUpEngineFolder(EngineFolder, MetainfoFileName);
}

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
const char *const TextFallback = "서버에서 파일을 다운받고 있습니다.";
const char *const TextFallbackFailed = "서버에서 파일을 받지 못했습니다.";
const char *const TextFallbackFailedBox =
    "서버에서 파일을 받지 못했습니다.\r\n잠시 후에 다시 실행하세요.";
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
  return Core.EngineFolder;
}
std::string TEngineHostBridge::EngineExeName() const {
  return Core.EngineExeName;
}
bool TEngineHostBridge::ShowEngineConsole() const {
  return Core.Settings().ShowEngineConsole;
}
int TEngineHostBridge::ProgressState() const {
  return Core.ProgressState;
}
void TEngineHostBridge::StopMonitor() {
  Core.View().StopMonitorTimer();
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

// --- displays -----------------------------------------------------------------

void TMainCore::SetSpeedText(const std::string &text) {
  View_.SetLabel(IMainView::TLabel::Speed, text);
}
void TMainCore::SetDownText(const std::string &text) {
  View_.SetLabel(IMainView::TLabel::Down, text);
}
void TMainCore::SetPercentText(const std::string &text) {
  View_.SetLabel(IMainView::TLabel::Percentage, text);
}
void TMainCore::SetRemainText(const std::string &text) {
  View_.SetLabel(IMainView::TLabel::Remain, text);
}
void TMainCore::SetStatusText(const std::string &text) {
  View_.SetLabel(IMainView::TLabel::TranDes, text);
}
void TMainCore::SetGaugePosition(uint64_t bytes) {
  SetProgressBytes(static_cast<int64_t>(std::min<uint64_t>(bytes, INT64_MAX)));
}

void TMainCore::SetGaugeTotal(int64_t totalBytes) {
  GaugeTotal_ = std::max<int64_t>(totalBytes, 0);
  GaugeShift_ = 0;
  while ((GaugeTotal_ >> GaugeShift_) > INT32_MAX)
    ++GaugeShift_;
  // A bar of 0..0 would show as busy; 0..1 stays empty until completion.
  View_.SetGaugeRange(std::max<int>(1, static_cast<int>(GaugeTotal_ >> GaugeShift_)));
  View_.SetGaugeValue(0);
}

int64_t TMainCore::SetProgressBytes(int64_t bytes) {
  const int64_t shown = std::clamp<int64_t>(bytes, 0, GaugeTotal_);
  View_.SetGaugeValue(static_cast<int>(shown >> GaugeShift_));
  return shown;
}

void TMainCore::MessageBox(const std::string &text, const std::string &caption,
                           IMainView::TIcon icon) {
  View_.MessageBox(text, caption, icon);
}

// --- creation and preparation -------------------------------------------------

void TMainCore::FormCreate() {
  View_.SetLabel(IMainView::TLabel::Caption, ApplicationTitle(DisplayName, ProductId));
  EngineFolderName = ProductId + EngineFolderSuffix;
  EngineExeName = "ZULdnheadless.exe";
  ServerBaseUrl = Options_.ServerBaseUrl;
  MetainfoFileName = ProductId + ".setup.exe.torrent";
  SignatureFileName = MetainfoFileName + ".sig";
  WaitTimeSeconds = ReadWaitTime();
  StartTick = GetTickCount();
  ProgressState = 0;
  EnginesStopped = false;
  Closing = false;
  Metainfo.reset();
  ActivatedOnce = false;
  LaunchSetup = false;
  WorkFolder.clear();
  MetainfoPath.clear();
  TargetPath.clear();
  Engines.Reset();
}

int TMainCore::ReadWaitTime() {
  // The first write of a run: only into a private work folder. The folder is
  // held from here on; its path is kept from the activation on.
  WorkDir_ = MakeWorkFolder(GetTempFolder(), ProductId);
  WorkFolder = WorkDir_.Path();
  if (!WorkDir_.IsOpen() || !WorkDir_.ClearName(ConfigFileName))
    return DefaultWaitTime;
  TFetchContext context;
  context.Display = this;
  context.Closing = &Closing;
  context.FolderFd = WorkDir_.Fd();
  const int wait = mirel::ReadWaitTime(WorkFolder, ServerBaseUrl, context);
  return wait;
}

std::string TMainCore::ReadDownloadURL(const std::string &productId) {
  WorkDir_.ClearName(ConfigFileName);
  TFetchContext context;
  context.Display = this;
  context.Closing = &Closing;
  context.FolderFd = WorkDir_.Fd();
  return mirel::ReadDownloadURL(WorkFolder, ServerBaseUrl, productId, SetupFileName, context);
}

bool TMainCore::LoadMetainfoBytes(const std::string &bytes) {
  Metainfo.reset();
  Metainfo = std::make_unique<TTorrentFile>();
  TMemoryStream stream(bytes);
  return LoadMetainfoFrom(stream);
}

bool TMainCore::LoadMetainfoFrom(TStream &stream) {
  try {
    if (!Metainfo->LoadFromStream(stream))
      return false;
  } catch (const std::exception &) {
    return false;
  }
  // The name becomes a path in the work folder and next to the downloader:
  // a metainfo whose name is not one plain file name does not load.
  return IsSafeSetupFileName(Metainfo->Name);
}

void TMainCore::RefuseWorkFolder() {
  SetStatusText(TextFolderNotPrivate);
  MessageBox(TextFolderNotPrivateBox + GetTempFolder() + ProductId + PathSeparator, CaptionWarning,
             IMainView::TIcon::Critical);
  EndDownloader();
}

void TMainCore::RefuseMetainfo(const std::string &trace) {
  DebugTrace(trace);
  SetStatusText(TextNotPublisher);
  MessageBox(TextNotPublisherBox, CaptionWarning, IMainView::TIcon::Critical);
  EndDownloader();
}

void TMainCore::FormActivate() {
  // A close that came before the activation ends the run: nothing starts.
  if (ActivatedOnce || Closing || Closed_ || EndRequested_)
    return;
  ActivatedOnce = true;

  if (!WorkDir_.IsOpen())
    WorkDir_ = MakeWorkFolder(GetTempFolder(), ProductId);
  if (!WorkDir_.IsOpen()) {
    if (WorkDir_.Refused())
      RefuseWorkFolder();
    else
      EndDownloader();
    return;
  }
  WorkFolder = WorkDir_.Path();
  EngineDir_ = MakeEngineFolder(WorkDir_, EngineFolderName);
  if (!EngineDir_.IsOpen()) {
    RefuseWorkFolder();
    return;
  }
  EngineFolder = EngineDir_.Path();
  MetainfoPath = EngineFolder + MetainfoFileName;
  EngineDir_.ClearName(MetainfoFileName);
  EngineDir_.ClearName(SignatureFileName);
  View_.SetGaugeRange(13);
  View_.SetGaugeValue(0);
  View_.Repaint();

  // The fetch pumps the window's messages, so the window repaints and the
  // button ends the run while it lasts; it is bounded in time and size.
  TPumpingCallback pump(&Closing);
  const int32_t metainfoCode =
      FetchURLToFileAt(ServerBaseUrl + MetainfoFileName, EngineDir_.Fd(), MetainfoFileName, &pump,
                       SmallFileLimits(MetainfoMaxBytes));
  // Closed while it ran: the close handling has already cleaned up.
  if (Closing || Closed_ || EndRequested_)
    return;
  if (metainfoCode != 0) {
    MessageBox(TextServerDown, CaptionWarning, IMainView::TIcon::Critical);
    SetStatusText(TextServerDown);
    View_.SetButtonText("종료");
    return;
  }
  // The publisher's signature comes the same way; a failed fetch leaves no
  // file, and a missing signature is refused below like a wrong one.
  if (!Options_.PublisherKey.empty()) {
    FetchURLToFileAt(ServerBaseUrl + SignatureFileName, EngineDir_.Fd(), SignatureFileName, &pump,
                     SmallFileLimits(MaxSignatureFileBytes));
    if (Closing || Closed_ || EndRequested_)
      return;
  }
  View_.SetGaugeValue(View_.GaugeValue() + 2);
  View_.Repaint();

  // Read once: these bytes are checked, loaded, and written back for the
  // engine, so nothing that changes the file afterwards is ever used.
  TFetchedMetainfo fetched =
      CheckFetchedMetainfo(EngineDir_, MetainfoFileName, SignatureFileName, Options_.PublisherKey);
  if (fetched.Trust == TMetainfoTrust::Refused) {
    RefuseMetainfo(fetched.Trace);
    return;
  }
  DebugTrace(fetched.Trace);
  if (fetched.Trust == TMetainfoTrust::Unread) {
    MessageBox(TextBadMetainfo, CaptionWarning, IMainView::TIcon::Critical);
    EndDownloader();
    return;
  }
  if (!WriteFolderFile(EngineDir_, MetainfoFileName, fetched.Bytes, MetainfoFile_)) {
    SetStatusText(TextCannotWrite);
    MessageBox(TextCannotWriteBox, CaptionWarning, IMainView::TIcon::Critical);
    EndDownloader();
    return;
  }

  for (const TBundleRow &row : BundleTable) {
    if (!WriteBundleEntry(row.Name, row.Type, EngineFolder + row.FileName)) {
      SetStatusText(TextCannotWrite);
      MessageBox(TextCannotWriteBox, CaptionWarning, IMainView::TIcon::Critical);
      EndDownloader();
      return;
    }
    View_.SetGaugeValue(View_.GaugeValue() + 1);
    View_.Repaint();
  }

  if (!LoadMetainfoBytes(fetched.Bytes) || IsReservedName(Metainfo->Name)) {
    MessageBox(TextBadMetainfo, CaptionWarning, IMainView::TIcon::Critical);
    EndDownloader();
    return;
  }
  View_.SetGaugeValue(View_.GaugeMaximum());

  SetupFileName = Metainfo->Name;
  TargetPath = WorkFolder + SetupFileName;
  // Only the engine file written above is ever started, and the engine
  // writes the setup file under a name that holds no link.
  if (!EngineFileUnchanged() || !MetainfoFileUnchanged() || !WorkDir_.ClearName(SetupFileName)) {
    SetStatusText(TextCannotWrite);
    MessageBox(TextCannotWriteBox, CaptionWarning, IMainView::TIcon::Critical);
    EndDownloader();
    return;
  }
  if (!Engines.StartTransfer(MetainfoPath, TargetPath, Metainfo.get()))
    return;
  // An engine that cannot run (a noexec mount, say) leaves the file to the
  // fallback at the next tick instead of after the waiting time.
  if (std::none_of(std::begin(Engines.Slots), std::end(Engines.Slots),
                   [](const TDownload &slot) { return slot.Active; }))
    ProgressState = 2;

  SetGaugeTotal(Metainfo->TotalLength);
  SetStatusText(TextConnecting);
  View_.StartMonitorTimer(MonitorPeriodMs);
}

// --- monitor ----------------------------------------------------------------------

void TMainCore::timerUpdateMonitorTimer() {
  View_.StopMonitorTimer();
  bool rearm = true;
  if (FallbackDue(ProgressState, GetTickCount(), StartTick, Growth_.Tick, WaitTimeSeconds))
    rearm = RunFallback();
  else
    rearm = RunEngineSlots();
  // A close handled while this tick pumped messages ends the monitoring.
  if (rearm && !Closing)
    View_.StartMonitorTimer(static_cast<int>(NextTickDelay(
        ProgressState, GetTickCount(), StartTick, Growth_.Tick, WaitTimeSeconds, MonitorPeriodMs)));
}

void TMainCore::EngineTitleArrived(const std::string &title) {
  // Growth counts from the title that shows it, not from the tick that next
  // reads it: a stall then falls back after the waiting time, not up to a
  // tick period later. (The console window drains the engine's output as it
  // comes; the tick still notes what arrived without it.)
  double amount = 0;
  if (ProgressState == 1 && TitleDownloadedMB(title, amount))
    Growth_.Note(amount, true, GetTickCount());
}

bool TMainCore::RunFallback() {
  if (FallbackAttempts_ == 0)
    DebugTrace(std::string("fallback: ") +
               (Growth_.Started ? "after progress" : "before any progress") + "\\n");
  Engines.StopAllEngines();
  EnginesStopped = true;
  SetStatusText(TextFallback);
  const std::string url = ReadDownloadURL(ProductId);
  ++FallbackAttempts_;
  switch (FetchMissingPieces(url)) {
  case TFallbackOutcome::Complete:
    CompletionDisplay();
    return false;
  case TFallbackOutcome::Aborted:
    return true; // closing: the tick ends the monitoring
  case TFallbackOutcome::Progress:
    FailedFallbacks_ = 0;
    return true;
  case TFallbackOutcome::Failed:
    break;
  }
  if (++FailedFallbacks_ < MaxFailedFallbacks)
    return true;
  GiveUpFallback();
  return false;
}

TMainCore::TFallbackOutcome TMainCore::FetchMissingPieces(const std::string &url) {
  // A captive portal's page or a cut transfer must never be run as the
  // setup program: every piece has to be the one the metainfo describes.
  if (Metainfo == nullptr || !WorkDir_.IsOpen() || !IsSafeSetupFileName(SetupFileName))
    return TFallbackOutcome::Failed;
  // What the engine wrote stays: the file is opened, never replaced, and
  // the name holds no link (cleared before the engine started).
  FileHandle file(OpenFileAt(WorkDir_.Fd(), SetupFileName,
                             OpenRead | OpenWrite | OpenCreate | OpenNonBlocking, 0644));
  TFileStatus st;
  if (file.Fd < 0 || !StatFile(file.Fd, st) || st.Kind != TFileKind::File)
    return TFallbackOutcome::Failed;
  const auto total = static_cast<uint64_t>(std::max<int64_t>(Metainfo->TotalLength, 0));
  if (!Pieces_) {
    Pieces_ = std::make_unique<TPieceMap>(*Metainfo);
    Pieces_->CheckFile(file.Fd, [this] {
      ProcessMessages();
      return !Closing;
    });
    DebugTrace("fallback: " + std::to_string(Pieces_->HaveCount()) + " of " +
               std::to_string(Pieces_->Count()) + " pieces already right\\n");
  }
  if (Closing)
    return TFallbackOutcome::Aborted;
  SetProgressBytes(static_cast<int64_t>(Pieces_->HaveBytes()));

  const size_t haveBefore = Pieces_->HaveCount();
  // The pieces of the ranges fetched so far are hashed while the next ones
  // come; their verdicts are settled at the end. Until then the display
  // counts them as arrived.
  uint64_t arrivedBefore = 0;
  // One connection for all the parts of this attempt, closed at its end, so
  // no socket is left open for the setup program to inherit.
  URLConnections connections;
  for (URLByteRange range : Pieces_->MissingRanges()) {
    TURLDownload download;
    download.Display = this;
    download.Closing = &Closing;
    download.URL = url;
    download.Limits.MaxBytes = total; // a server that ignores the range
    download.ShownBase = Pieces_->HaveBytes() + arrivedBefore;
    download.ShownTotal = total;
    // Each piece is hashed from the file as soon as all its bytes are in,
    // on the map's thread while the fetch goes on.
    size_t next = Pieces_->PieceAt(range.First);
    size_t last = Pieces_->PieceAt(range.First + range.Length - 1) + 1;
    uint64_t reached = range.First;
    bool whole = false;
    const auto checkArrived = [&] {
      while (next < last && Pieces_->PieceOffset(next) + Pieces_->PieceSize(next) <= reached)
        Pieces_->Queue(file.Fd, next++);
    };
    download.OnBytesReceived = [&](uint64_t received) {
      if (range.WholeBody && !whole) {
        // The whole file comes from its start, over every piece. Earlier
        // verdicts are taken first, so each piece's last one is the body's.
        Pieces_->Settle();
        whole = true;
        next = 0;
        last = Pieces_->Count();
        download.ShownBase = 0;
      }
      reached = (whole ? 0 : range.First) + received;
      checkArrived();
    };
    const bool fetched = download.FetchRange(file.Fd, range, &connections);
    if (range.WholeBody && !whole) {
      // The whole body came and went between two notifications: every
      // piece is checked below.
      Pieces_->Settle();
      whole = true;
      next = 0;
    } else {
      checkArrived();
    }
    arrivedBefore += range.Length;
    if (Closing) {
      Pieces_->Settle(); // nothing may read the file once it is closed
      return TFallbackOutcome::Aborted;
    }
    if (whole) {
      // Whatever the body did not reach is checked as it now is: a body cut
      // short may have changed part of a piece that was right before.
      for (size_t piece = next; piece < Pieces_->Count(); ++piece)
        Pieces_->CheckPiece(file.Fd, piece);
    }
    if (!fetched) {
      DebugTrace("fallback: the fetch of bytes " + std::to_string(range.First) + " to " +
                 std::to_string(range.First + range.Length - 1) +
                 " failed: " + download.StatusText + "\\n");
      break;
    }
    if (whole)
      break;
  }
  const bool wrongPiece = Pieces_->Settle() > 0;
  if (!Pieces_->Complete()) {
    DebugTrace("fallback: " + std::to_string(Pieces_->Count() - Pieces_->HaveCount()) +
               " pieces still missing or wrong\\n");
    return Pieces_->HaveCount() > haveBefore && !wrongPiece ? TFallbackOutcome::Progress
                                                            : TFallbackOutcome::Failed;
  }
  // Every piece has been read back from this file and is right; anything
  // past the end is not part of it, and the name must still be this file.
  // No fsync: the copy reads what was verified, and a file left half on the
  // disk by a crash is checked piece by piece by the next run anyway.
  TFileStatus named;
  if (!TruncateFile(file.Fd, total) || !StatFile(file.Fd, st) || st.Size != total ||
      !StatAt(WorkDir_.Fd(), SetupFileName, named) || named.Identity != st.Identity ||
      !file.Close()) {
    Pieces_.reset();
    return TFallbackOutcome::Failed;
  }
  return TFallbackOutcome::Complete;
}

void TMainCore::GiveUpFallback() {
  // The server's file keeps failing: say so and end; nothing is opened, and
  // the pieces that are right stay for the next run.
  DebugTrace("fallback: giving up after " + std::to_string(FailedFallbacks_) +
             " failed attempts\\n");
  SetStatusText(TextFallbackFailed);
  MessageBox(TextFallbackFailedBox, CaptionWarning, IMainView::TIcon::Critical);
  if (!Closing)
    View_.CloseWindow();
}

bool TMainCore::RunEngineSlots() {
  bool rearm = true;
  const uint32_t now = GetTickCount();
  for (int i = 0; i < SlotCount; ++i) {
    TDownload &slot = Engines.Slots[i];
    if (!slot.Active || slot.Exited || !slot.Engine || !slot.Engine->Running())
      continue;
    uint32_t code = 0;
    if (!slot.Engine->GetExitCode(code))
      continue;
    if (code != 259) {
      DebugTrace("the engine exited with code " + std::to_string(code) + "\\n");
      slot.Exited = true;
      Engines.ReleaseSlot(i);
      // Crashed, killed or ended on its own: after progress the fallback
      // runs at the next tick.
      EngineEnded(ProgressState, false);
      continue;
    }
    const std::string title = slot.Engine->ReadTitle();
    if (IsFatalTitle(title)) {
      // The engine stopped on an error and only waits for its key.
      DebugTrace("the engine stopped on an error\\n");
      EngineEnded(ProgressState, true);
      continue;
    }
    const bool complete =
        ApplyStatusTitle(title, slot, Metainfo ? Metainfo->TotalLength : 0, ProgressState, *this);
    if (complete) {
      CompletionDisplay();
      rearm = false;
      continue;
    }
    Growth_.Note(slot.DownloadedMB, ProgressState == 1, now);
    // A complete file shows "Seeding" with nothing more to download: that
    // is no stall.
    if (slot.SeedingSeen)
      Growth_.Restart(now);
  }
  return rearm;
}

void TMainCore::CompletionDisplay() {
  ShowCompletionTexts(*this);
  View_.SetButtonText("설치 시작");
  ButtonTag = 1;
  View_.SetGaugeValue(View_.GaugeMaximum());
  SetPercentText("100%");
  View_.StopMonitorTimer();
  View_.SetButtonText("종료");
  View_.StartAutoExitTimer();
  View_.ProcessMessages();
}

// --- keys, close and completion ---------------------------------------------------

void TMainCore::FormKeyDown(uint16_t key, TShiftState shift) {
  Engines.FormKeyDown(key, shift);
}

void TMainCore::FormClose() {
  ++CloseCount_;
  if (!EnginesStopped) {
    Engines.StopAllEngines();
    EnginesStopped = true;
  }
  Closing = true;
  CompleteDownloadCallback();
}

void TMainCore::CompleteDownloadCallback() {
  DebugTrace("CompleteDownloadCallback begin\\n");
  const std::string destination = Options_.OwnFolder + SetupFileName;
  const std::string source = WorkFolder + SetupFileName;
  TFileStatus st;
  if (ButtonTag == 1 && IsSafeSetupFileName(SetupFileName) && WorkDir_.IsOpen() &&
      StatAt(WorkDir_.Fd(), SetupFileName, st) && st.Kind == TFileKind::File) {
    View_.HideWindow();
    LaunchSetup = true;
  }
  if (LaunchSetup) {
    std::string opened = destination;
    // A file of that name next to us may be a stale one: when the copy
    // fails (a full disk, a folder we may not write such as /usr/bin), the
    // verified file in the work folder is opened instead.
    if (!CopyFileReplacing(source, destination)) {
      DebugTrace("CompleteDownloadCallback::CopyFile failed, opening " + source + "\\n");
      opened = source;
    }
    const int ret = ShellExecuteOpen(opened);
    DebugTrace("CompleteDownloadCallback::ShellExecute ret=" + std::to_string(ret) + "\\n");
  }
  CleanUpEngineFolder();
  DebugTrace("CompleteDownloadCallback end\\n");
}

} // namespace mirel
