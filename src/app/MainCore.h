#pragma once

#include "FallbackFetch.h"
#include "MainView.h"
#include "MonitorTick.h"
#include "ProgressDisplay.h"
#include "RunClock.h"
#include "RunState.h"
#include "ServerProbe.h"
#include "SignedMetainfo.h"
#include "WorkFolder.h"
#include "engine/TransferSlots.h"
#include "net/FetchService.h"
#include "net/ServerConfig.h"
#include "platform/PrivateFolder.h"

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
  bool HttpChosen() const override;
  void StopMonitor() override;
  void ErrorBox(const std::string &caption, const std::string &text) override;
  void EndApplication() override;
  ConsoleViewFactory ConsoleViews() const override;
  void EngineTitleArrived(const std::string &title) override;

private:
  TMainCore &Core;
};

// What a run takes from outside, each replaceable: its fetches, its clock
// (the tick count), its folders and how an engine starts. Empty members take
// the system's.
struct TRunServices {
  IFetchService *Fetches = nullptr;
  std::function<uint32_t()> Tick;
  IRunFolders *Folders = nullptr;
  TEngineLauncher LaunchEngine;
};

// The names and paths of a run: the names are fixed when the window is
// created, the paths at its activation (the setup file's once the metainfo
// is loaded). Folder paths end in the separator.
struct TRunPaths {
  std::string EngineFolderName;
  std::string EngineExeName;
  std::string MetainfoFileName;
  std::string SignatureFileName; // the publisher's signature of the metainfo
  std::string SetupFileName;
  std::string WorkFolder;
  std::string EngineFolder;
  std::string MetainfoPath;
  std::string TargetPath; // the setup file in the work folder
};

// What the downloader's window does, whatever toolkit draws it. A run goes
// preparation (work folder, metainfo, engine files, engine start), monitor
// (the engine's titles against the run's clock, or the HTTP fallback), then
// completion (the setup file placed next to the downloader and opened). The
// core drives it from the handlers its view forwards and shows through the
// view alone.
class TMainCore : public IMainController {
public:
  struct Options {
    std::string ServerBaseUrl; // ends in "/"
    std::string OwnFolder;     // where the setup file is copied; with "/"
    bool ShowEngineConsole = false;
    // The publisher's accepted keys ("ID=BASE64,..."; trust/Statement.h);
    // empty: the metainfo is taken unchecked.
    std::string PublisherKeys = {};
  };

  // The view (and the services given) must outlive the core; the core does
  // not call the view until FormCreate.
  TMainCore(IMainView &view, Options options, TRunServices services = {});
  ~TMainCore() override;
  TMainCore(const TMainCore &) = delete;
  TMainCore &operator=(const TMainCore &) = delete;

  // Set by the entry before the window is created. The downloader's own file
  // name: a setup file of that name could replace it, so it is refused.
  void SetOwnFileName(std::string name) { OwnFileName_ = std::move(name); }
  const std::string &OwnFileName() const { return OwnFileName_; }
  // Told when the downloader is to end; the entry stops the message loop.
  void SetEndRequestHandler(std::function<void()> handler) { OnEndRequested_ = std::move(handler); }

  // Handlers.
  void FormCreate();
  void FormActivate() override;
  void btnCancelClick() override;
  void timerAutoExitTimer() override;
  void FormKeyDown(uint16_t key, TShiftState shift) override;
  void WindowClosed() override;
  void timerUpdateMonitorTimer() override;
  // Stops the monitor for good (the engines are stopped, or the window
  // closes); a fallback attempt that failed still re-arms its timer.
  void StopMonitoring();
  // An engine's new title as it arrives: growth is dated by it, and a
  // seeding one is read at once.
  void EngineTitleArrived(const std::string &title);
  // The transfer is complete: the texts, the button, and the auto-exit.
  void CompletionDisplay();
  // Reads how much the engines took from the server as their web seed, as
  // their consoles show it (before they stop).
  void NoteEngineSources();
  // Traces the completion's bytes by source (Sources()).
  void TraceSources();
  // Ends the downloader without the close handling: the message loop stops
  // the next time it runs (also when it has not started yet).
  void EndDownloader();
  // A modal message box with an OK button.
  void MessageBox(const std::string &text, const std::string &caption, IMainView::TIcon icon);

  // What the run has come to, read only.
  const Options &Settings() const { return Options_; }
  IMainView &View() { return View_; }
  TProgressDisplay &Display() { return Display_; }
  const TRunPaths &Paths() const { return Paths_; }
  const TRunClock &Clock() const { return Clock_; }
  // The run's phase and facts.
  const TRunState &State() const { return State_; }
  // Where the setup file's bytes came from so far.
  TRunSources Sources() const;
  // The server's configuration as last read.
  const TServerConfig &ServerConfig() const { return Config_; }
  TProgress Progress() const { return Clock_.Progress(); }
  // The metainfo, once loaded from the checked bytes.
  const TTorrentFile *Metainfo() const { return Metainfo_.get(); }
  // The twenty transfer slots and the engines in them.
  TTransferSlots &Engines() { return Engines_; }
  const TTransferSlots &Engines() const { return Engines_; }
  bool Activated() const { return State_.Activated(); }
  bool Closing() const { return State_.Closing; }
  // True once the file is complete: the setup then starts when the window
  // closes.
  bool SetupReady() const { return State_.SetupReady(); }
  bool EndRequested() const { return State_.Window == TWindowEnd::Ending; }
  // How often the close handling ran (it must run once).
  int CloseCount() const { return State_.CloseCount; }
  // How many HTTP fallback fetches were tried.
  int FallbackAttempts() const { return State_.FallbackAttempts; }

  // A run gives up after this many fallback attempts in a row that brought
  // no new right piece, or a wrong one.
  static constexpr int MaxFailedFallbacks = 3;
  // The monitor reads the engines' titles this often.
  static constexpr int MonitorPeriodMs = 2000;

private:
  // Preparation, in its order.
  bool OpenFolders();
  bool FetchMetainfo();
  bool WriteEngineFiles(const std::string &metainfoBytes);
  bool LoadMetainfo(const std::string &bytes);
  void StartEngine();
  int ReadWaitTime();
  // The server's [Network] keys into the engine settings.
  void ApplyNetworkSettings();
  // The server's [TopUp] keys into the engine settings, once the setup
  // file's name is known.
  void ApplyTopUp();
  // Fetches the server's configuration file into the work folder and reads it.
  TServerConfig ReadServerConfig();
  // Monitor: the steps of a tick (MonitorTick.h).
  class TTickSteps;
  bool RunEngineSlots();
  // The monitor runs and follows the engines' titles: not before it starts,
  // nor once the run completed, fell back to HTTP or is closing.
  bool FollowingEngines() const;
  void MeasureServer();
  uint32_t Now() const;
  // The side file of the server's measurements in the work folder.
  std::string ProbeFileName() const;
  bool RunFallback();
  void GiveUpFallback();
  // Completion.
  // The setup file is exactly the metainfo's length (a longer one is cut).
  bool SetupFileExact() const;
  void FormClose();
  void CompleteDownloadCallback();
  void CleanUpEngineFolder();

  bool WriteBundleEntry(const std::string &name, const std::string &type, const std::string &path);
  // True when name is one the run itself uses (compared without regard to
  // case): the engine folder, "Download.ini", the metainfo, its statement,
  // the record of the highest serial, a bundle file or the downloader's own
  // file. Such a setup file name is refused.
  bool IsReservedName(const std::string &name) const;
  // The fallback URL of a fresh read of the server's configuration.
  std::string ReadDownloadURL();
  bool EngineFileUnchanged() const;
  bool MetainfoFileUnchanged() const;
  bool Ended() const { return State_.Ended(); }
  void RefuseWorkFolder();
  void RefuseMetainfo(const TFetchedMetainfo &fetched);
  void CannotWrite();

  IMainView &View_;
  Options Options_;
  TProgressDisplay Display_{View_};
  std::string OwnFileName_;
  std::function<void()> OnEndRequested_;
  TRunPaths Paths_;
  IFetchService &Fetches_;
  std::function<uint32_t()> Tick_;
  IRunFolders &Folders_;
  // The server's configuration as last read: at the window's creation, and
  // anew at each fallback attempt.
  TServerConfig Config_;
  TRunClock Clock_;
  std::unique_ptr<TTorrentFile> Metainfo_;
  TRunState State_;
  TMonitorTick MonitorTick_;
  // The pieces of the setup file known to be right, from the first fallback
  // attempt on; no attempt fetches them again.
  std::unique_ptr<TFallbackFetch> Fallback_;
  // The server's measurements while the engine runs.
  std::unique_ptr<TServerProbe> Probe_;
  // The work and engine folders, held open from the first write on.
  TPrivateFolder WorkDir_;
  TPrivateFolder EngineDir_;
  TFileIdentity EngineFile_;
  // The metainfo file as written from the bytes that were checked.
  TFileIdentity MetainfoFile_;
  // Engine settings and the twenty transfer slots.
  TEngineHostBridge EngineHost_{*this};
  TTransferSlots Engines_{EngineHost_};
};

} // namespace mirel
