/*
 * Runs up to twenty transfer-engine processes for the main window, which it reaches only through
 * TEngineHost. StartTransfer checks the disk space and calls LaunchEngine, which loads the
 * metainfo, builds the command line from Settings and starts a THeadlessDownloader; StartTransfer
 * then files that engine into a slot. Engines are moved out of their slots before being destroyed,
 * because stopping one pumps messages and can re-enter these methods.
 */
#include "TransferSlots.h"

#include "DiskSpace.h"
#include "Helpers.h"
#include "metainfo/Streams.h"
#include "metainfo/TorrentFile.h"

#include <cstdio>

namespace mirel {

// Only a leading quote leads to stripping: "\"a\"" gives "a", "abc" is returned whole, and "ab"
// gives an empty text.
std::string StripQuotes(const std::string &text) {
  if (text.size() <= 2)
    return {};
  if (text.front() == '"')
    return text.substr(1, text.size() - 2);
  return text;
}

// With default settings and no hash skip this gives --responsefile "a.torrent" --saveas "dir"
// --max_uploads 10 --min_uploads 3 --display_interval 1; ports of 6881 and 6999 are left out.
std::string EngineOptionsText(const TEngineSettings &s, const std::string &metainfoFile,
                              const std::string &saveAs, bool skipHashCheck) {
  std::string o = "--responsefile \"" + metainfoFile + "\" --saveas \"" + saveAs + "\"";
  if (skipHashCheck)
    o += " --check_hashes 0";
  o += " --max_uploads " + std::to_string(s.MaxUploads);
  o += " --min_uploads " + std::to_string(s.MinUploads);
  if (s.MinPort != 6881)
    o += " --minport " + std::to_string(s.MinPort);
  if (s.MaxPort != 6999)
    o += " --maxport " + std::to_string(s.MaxPort);
  if (!s.UploadRateUnlimited)
    o += " --max_upload_rate " + std::to_string(s.MaxUploadRate);
  if (!s.Utp)
    o += " --utp 0";
  if (!s.PortMapping)
    o += " --port_mapping 0";
  if (!s.HolePunch)
    o += " --holepunch 0";
  if (!s.WebSeed.empty())
    o += " --web_seed \"" + s.WebSeed + "\" --web_seed_rate " + std::to_string(s.WebSeedRate) +
         " --web_seed_delay " + std::to_string(s.WebSeedDelay);
  o += " --display_interval " + std::to_string(s.DisplayInterval);
  return o;
}

TTransferSlots::~TTransferSlots() {
  for (auto &slot : Slots) {
    auto engine = std::move(slot.Engine);
    engine.reset();
  }
}

void TTransferSlots::Reset() {
  Settings = TEngineSettings{};
  for (auto &slot : Slots) {
    auto engine = std::move(slot.Engine);
    // The slot is emptied before its engine stops, so anything re-entered during the stop finds a
    // blank slot.
    slot = TDownload{};
    engine.reset();
  }
}

bool TTransferSlots::StartTransfer(const std::string &metainfoPath, const std::string &targetPath,
                                   const TTorrentFile *metainfo) {
  // A missing metainfo starts nothing, but it is not the disk-space failure, so the result is
  // still true.
  if (!metainfo)
    return true;
  if (!HasDiskSpace(targetPath, metainfo->TotalLength)) {
    Host.ErrorBox("경고", "디스크 공간이 부족합니다. 프로그램을 종료합니다.");
    Host.EndApplication();
    return false;
  }
  const std::string name = StripQuotes(metainfoPath);
  TDownload R;
  // The engine starts before the slot search, so a duplicate file or a full table means a start
  // followed at once by a stop.
  LaunchEngine(name, targetPath, false, 0, 0, R);

  int freeSlot = -1;
  // Scanning down from the top leaves freeSlot at the lowest inactive index: with slots 0 and 1
  // active for other files, R lands in slot 2.
  for (int i = SlotCount - 1; i >= 0; --i) {
    if (Slots[i].Active) {
      if (Slots[i].MetainfoFile == name)
        return true; // already transferred; R's engine is stopped on leaving
    } else {
      freeSlot = i;
    }
  }
  if (R.Active && freeSlot >= 0)
    Slots[freeSlot] = std::move(R);
  // Without a free slot R's engine is stopped here rather than left running.
  return true;
}

// Only the empty fields of EngineHosting are filled; the title callback holds the host by
// reference.
HeadlessOptions TTransferSlots::Hosting() const {
  HeadlessOptions hosting = EngineHosting;
  if (!hosting.MakeView)
    hosting.MakeView = Host.ConsoleViews();
  if (!hosting.OnTitle)
    hosting.OnTitle = [&host = Host](const std::string &title) { host.EngineTitleArrived(title); };
  return hosting;
}

void TTransferSlots::LaunchEngine(const std::string &metainfoFile, const std::string &saveAs,
                                  bool skipHashCheck, double uploadBaseMB, double downloadBaseMB,
                                  TDownload &R) {
  // Cleared first, so every early return reports a failed launch.
  R.Active = false;
  auto torrent = std::make_unique<TTorrentFile>();
  // An unreadable or invalid metainfo file returns without an error box, unlike a failed start.
  try {
    TFileStream stream(metainfoFile);
    if (!torrent->LoadFromStream(stream))
      return;
  } catch (...) {
    return;
  }

  const std::string exeName = Host.EngineExeName();
  const std::string exePath = Host.EngineFolder() + exeName;
  const auto failed = [&] {
    char text[1024];
    std::snprintf(text, sizeof text, "%s 를 실행하는데 오류가 발생했습니다.", exeName.c_str());
    Host.ErrorBox("오류", text);
  };
  // A double quote inside a path would end its quoted argument early and
  // hand the engine a different command line: refuse before starting.
  for (const std::string *path : {&metainfoFile, &saveAs, &exePath}) {
    if (path->find('"') != std::string::npos) {
      failed();
      return;
    }
  }

  const std::string quotedExe = "\"" + exePath + "\"";
  const std::string options = EngineOptionsText(Settings, metainfoFile, saveAs, skipHashCheck);
  // The engine's console starts hidden unless the host wants it shown; a Launcher, when set, gets
  // the same arguments in place of the constructor.
  std::unique_ptr<THeadlessDownloader> engine =
      Launcher ? Launcher(metainfoFile, quotedExe, options, !Host.ShowEngineConsole(), Hosting())
               : std::make_unique<THeadlessDownloader>(metainfoFile, quotedExe, options,
                                                       !Host.ShowEngineConsole(), Hosting());
  if (!engine || !engine->Running()) {
    failed();
    return;
  }
  R.Active = true;
  R.SeedingSeen = R.Exited = R.Stopped = false;
  R.MetainfoFile = metainfoFile;
  R.SaveAs = saveAs;
  R.UploadBaseMB = uploadBaseMB;
  R.DownloadBaseMB = downloadBaseMB;
  R.UploadedMB = R.DownloadedMB = R.UploadRate = R.DownloadRate = 0;
  R.Announce = torrent->Announce;
  R.TotalLength = torrent->TotalLength;
  R.Engine = std::move(engine);
}

void TTransferSlots::ReleaseSlot(int index) {
  for (int i = 0; i < SlotCount; ++i) {
    // -1 selects every slot; an index outside 0..19 matches none and does nothing.
    if (index != -1 && index != i)
      continue;
    TDownload &slot = Slots[i];
    // Slots emptied by StopAllEngines have no engine, so their Active flag is left set here.
    if (!slot.Engine)
      continue;
    slot.Exited = true;
    slot.Stopped = true;
    // Give up the reference first: stopping pumps messages, and a re-entrant
    // stop must not reach this engine again.
    auto engine = std::move(slot.Engine);
    slot.Active = false;
    engine.reset();
  }
}

void TTransferSlots::StopAllEngines() {
  // The monitor timer is disabled before any engine is destroyed, because destroying one pumps
  // messages.
  Host.StopMonitor();
  for (auto &slot : Slots) {
    if (!slot.Active || !slot.Engine)
      continue;
    auto engine = std::move(slot.Engine);
    engine.reset();
    slot.Stopped = true;
  }
}

void TTransferSlots::BeginQuitAll() {
  for (auto &slot : Slots)
    if (slot.Active && slot.Engine)
      slot.Engine->BeginQuit();
}

void TTransferSlots::SetConsoleVisible(bool visible) {
  // The loop returns after the first active, not-exited slot, even when that slot has no engine.
  for (int i = SlotCount - 1; i >= 0; --i) {
    TDownload &slot = Slots[i];
    if (!slot.Active || slot.Exited)
      continue;
    // After StopAllEngines a slot stays active without an engine.
    if (slot.Engine) {
      if (visible)
        slot.Engine->ShowConsole();
      else
        slot.Engine->HideConsole();
    }
    return;
  }
}

void TTransferSlots::FormKeyDown(std::uint16_t key, TShiftState shift) {
  if (Host.HttpChosen())
    return;
  // Ctrl, Alt and Shift must all be held; other bits of shift are not checked.
  if ((shift & (ssCtrl | ssAlt | ssShift)) != (ssCtrl | ssAlt | ssShift))
    return;
  if (key == 'V')
    SetConsoleVisible(true);
  else if (key == 'H')
    SetConsoleVisible(false);
}

} // namespace mirel
