#pragma once

#include "MainView.h"
#include "Monitor.h"
#include "PieceMap.h"
#include "PrivateFolder.h"
#include "engine/TransferSlots.h"
#include "net/URLDownload.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace mirel {

class TStream;
class TTorrentFile;
class TMainCore;

// The run as the engine slots see it.
class TEngineHostBridge : public TEngineHost {
public:
  explicit TEngineHostBridge(TMainCore &core) : Core(core) {}
  std::string EngineFolder() const override;
  std::string EngineExeName() const override;
  bool ShowEngineConsole() const override;
  int ProgressState() const override;
  void StopMonitor() override;
  void ErrorBox(const std::string &caption, const std::string &text) override;
  void EndApplication() override;
  ConsoleViewFactory ConsoleViews() const override;
  void EngineTitleArrived(const std::string &title) override;

private:
  TMainCore &Core;
};

// What the downloader's window does, whatever toolkit draws it: owns the
// run's paths, the loaded metainfo and everything else a download run needs,
// and drives the run from the handlers its view forwards. It shows through
// the view alone.
class TMainCore : public IMainController, public IFetchDisplay, public IMonitorDisplay {
public:
  struct Options {
    std::string ServerBaseUrl; // ends in "/"
    std::string OwnFolder;     // where the setup file is copied; with "/"
    bool ShowEngineConsole = false;
    // The publisher's public key (base64 of 32 bytes); empty: the metainfo
    // is taken unchecked.
    std::string PublisherKey = {};
  };

  // The view must outlive the core; the core does not call it until
  // FormCreate.
  TMainCore(IMainView &view, Options options);
  ~TMainCore() override;
  TMainCore(const TMainCore &) = delete;
  TMainCore &operator=(const TMainCore &) = delete;

  // Names derived in FormCreate.
  std::string EngineFolderName;
  std::string EngineExeName;
  std::string ServerBaseUrl;
  std::string MetainfoFileName;
  std::string SignatureFileName; // the publisher's signature of the metainfo
  std::string SetupFileName;
  int WaitTimeSeconds = 10;
  uint32_t StartTick = 0;
  int ProgressState = 0; // 0 no progress yet, 1 engine progress seen, 2 HTTP fallback
  bool EnginesStopped = false;
  bool Closing = false;

  // Run state.
  bool ActivatedOnce = false;
  std::string WorkFolder;
  std::string EngineFolder;
  std::string MetainfoPath;
  std::string TargetPath;
  bool LaunchSetup = false;
  std::unique_ptr<TTorrentFile> Metainfo;
  // The downloader's own file name: a setup file of that name could replace
  // it, so it is refused. Set by the entry.
  std::string OwnFileName;
  // The button's tag: 1 once the file is complete (the setup then starts
  // when the window closes).
  int ButtonTag = 0;

  // Engine settings and the twenty transfer slots.
  TEngineHostBridge EngineHost{*this};
  TTransferSlots Engines{EngineHost};

  const Options &Settings() const { return Options_; }
  IMainView &View() { return View_; }

  // Handlers.
  void FormCreate();
  void FormActivate() override;
  void btnCancelClick() override;
  void timerAutoExitTimer() override;
  void FormKeyDown(uint16_t key, TShiftState shift) override;
  void WindowClosed() override;
  void FormClose();
  void timerUpdateMonitorTimer() override;
  // An engine's new title as it arrives: growth is dated by it.
  void EngineTitleArrived(const std::string &title);

  void CompleteDownloadCallback();
  // Loads the metainfo from the checked bytes into Metainfo.
  bool LoadMetainfoBytes(const std::string &bytes);
  int ReadWaitTime();
  std::string ReadDownloadURL(const std::string &productId);
  void CompletionDisplay();
  // A modal message box with an OK button.
  void MessageBox(const std::string &text, const std::string &caption, IMainView::TIcon icon);

  // The displays of the HTTP fetch and of the monitor.
  void SetSpeedText(const std::string &text) override;
  void SetDownText(const std::string &text) override;
  void SetGaugePosition(uint64_t bytes) override;
  void SetPercentText(const std::string &text) override;
  void SetRemainText(const std::string &text) override;
  void SetStatusText(const std::string &text) override;
  int64_t SetProgressBytes(int64_t bytes) override;
  int64_t ProgressTotal() const override { return GaugeTotal_; }
  // The bar's range for a total in bytes; totals past the bar's 32-bit range
  // are scaled down, and a total of 0 still gives a usable range.
  void SetGaugeTotal(int64_t totalBytes);
  bool WriteBundleEntry(const std::string &name, const std::string &type, const std::string &path);
  // True when name is one the run itself uses (compared without regard to
  // case): the engine folder, "Download.ini", the metainfo, its signature, a
  // bundle file or the downloader's own file. Such a setup file name is refused.
  bool IsReservedName(const std::string &name) const;
  void CleanUpEngineFolder();

  // Ends the downloader without the close handling: the message loop stops
  // the next time it runs (also when it has not started yet).
  void EndDownloader();
  bool EndRequested() const { return EndRequested_; }
  // Told when the downloader is to end; the entry stops the message loop.
  std::function<void()> OnEndRequested;
  // How often the close handling ran (it must run once).
  int CloseCount() const { return CloseCount_; }
  // When the engine's downloaded amount last grew.
  const TGrowthClock &Growth() const { return Growth_; }
  // How many HTTP fallback fetches were tried.
  int FallbackAttempts() const { return FallbackAttempts_; }
  // A run gives up after this many fallback attempts in a row that brought
  // no new right piece, or a wrong one.
  static constexpr int MaxFailedFallbacks = 3;
  // The monitor reads the engines' titles this often.
  static constexpr int MonitorPeriodMs = 2000;

private:
  bool RunFallback();
  enum class TFallbackOutcome { Complete, Progress, Failed, Aborted };
  TFallbackOutcome FetchMissingPieces(const std::string &url);
  void GiveUpFallback();
  bool RunEngineSlots();
  void RefuseWorkFolder();
  bool EngineFileUnchanged() const;
  bool MetainfoFileUnchanged() const;
  bool LoadMetainfoFrom(TStream &stream);
  void RefuseMetainfo(const std::string &trace);

  IMainView &View_;
  Options Options_;
  bool EndRequested_ = false;
  bool Closed_ = false;
  int CloseCount_ = 0;
  int FallbackAttempts_ = 0;
  int FailedFallbacks_ = 0; // in a row
  // The pieces of the setup file known to be right, from the first fallback
  // attempt on; no attempt fetches them again.
  std::unique_ptr<TPieceMap> Pieces_;
  TGrowthClock Growth_;
  // The work and engine folders, held open from the first write on.
  TPrivateFolder WorkDir_;
  TPrivateFolder EngineDir_;
  TFileIdentity EngineFile_;
  // The metainfo file as written from the bytes that were checked.
  TFileIdentity MetainfoFile_;
  int64_t GaugeTotal_ = 0;
  int GaugeShift_ = 0;
};

} // namespace mirel
