// mirel-lt-reference: the least program around libtorrent that downloads one
// torrent as the engine does, to tell libtorrent's own cost (and, under Wine,
// Wine's) from the engine's. It takes the engine's options and settings but
// none of its checks, traces or status screen: it adds the torrent, puts
// "Seeding" in the title as the engine does once the data is complete, and
// quits on q.
//
//   mirel-lt-reference posix|mmap [--internet] [--dial tcp|utp] ENGINE-OPTIONS...
//
// The first argument picks libtorrent's disk back-end. --internet sets it
// as a good client on the internet is: UPnP and NAT-PMP on, uTP in and out
// (with libtorrent's hole punching, which it always offers), TCP too.
// --dial makes its own connections TCP only or uTP only.
// MIREL_ENGINE_NO_PORT_MAPPING=1 keeps it from mapping, as it does the engine.
#include "EngineOptions.h"
#include "Platform.h"
#include "StatusTitle.h"
#include "Terminal.h"
#include "TransferSession.h"
#include "Utf8Path.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/mmap_disk_io.hpp>
#include <libtorrent/posix_disk_io.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <memory>
#include <string>
#include <vector>

using namespace mirel;
namespace fs = std::filesystem;

namespace {

struct Mode {
  std::string disk;
  bool internet = false;
  std::string dial; // empty: as the settings say
};

int run(Terminal &term, const Mode &mode, const EngineOptions &options) {
  lt::settings_pack settings = engineSettings(options);
  if (mode.internet) {
    settings.set_bool(lt::settings_pack::enable_upnp, true);
    settings.set_bool(lt::settings_pack::enable_natpmp, true);
    settings.set_bool(lt::settings_pack::enable_incoming_utp, true);
    settings.set_bool(lt::settings_pack::enable_outgoing_utp, true);
    settings.set_bool(lt::settings_pack::enable_incoming_tcp, true);
    settings.set_bool(lt::settings_pack::enable_outgoing_tcp, true);
  }
  if (mode.dial == "tcp") {
    settings.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    settings.set_bool(lt::settings_pack::enable_outgoing_tcp, true);
  } else if (mode.dial == "utp") {
    settings.set_bool(lt::settings_pack::enable_outgoing_utp, true);
    settings.set_bool(lt::settings_pack::enable_outgoing_tcp, false);
  }
  // As in the engine: harnesses on a machine whose router is no part of
  // them keep every program from asking it for a mapping.
  if (const char *fence = std::getenv("MIREL_ENGINE_NO_PORT_MAPPING");
      fence && *fence && std::string(fence) != "0") {
    settings.set_bool(lt::settings_pack::enable_upnp, false);
    settings.set_bool(lt::settings_pack::enable_natpmp, false);
  }
  lt::session_params params(std::move(settings));
  const std::string &disk = mode.disk;
  params.disk_io_constructor =
      disk == "mmap" ? lt::mmap_disk_io_constructor : lt::posix_disk_io_constructor;
  lt::session session(std::move(params));

  lt::add_torrent_params p;
  p.ti = std::make_shared<lt::torrent_info>(options.responseFile);
  const fs::path target = fs::absolute(pathFromUtf8(options.saveAs));
  p.save_path = utf8FromPath(target.parent_path());
  p.renamed_files[lt::file_index_t{0}] = utf8FromPath(target.filename());
  p.flags &= ~lt::torrent_flags::auto_managed;
  p.flags &= ~lt::torrent_flags::paused;
  lt::torrent_handle torrent = session.add_torrent(std::move(p));

  bool seeding = false;
  for (;;) {
    if (!seeding && torrent.status({}).state == lt::torrent_status::seeding) {
      seeding = true;
      TransferStatus s;
      s.phase = TransferPhase::Seeding;
      s.progress = 1;
      term.setTitle(formatStatusTitle(s));
    }
    // The engine's status screen was asked for every 0.1 s in the benchmark.
    Terminal::Input in = term.wait(100);
    if (in.quitKey || in.hangUp || in.signal)
      return 0;
  }
}

} // namespace

int main(int argc, char **argv) {
  Terminal term; // first, so no thread of the session sees our signals
  std::vector<std::string> args = commandLineArguments(argc, argv);
  const char *usage =
      "usage: mirel-lt-reference posix|mmap [--internet] [--dial tcp|utp] ENGINE-OPTIONS...\n";
  if (args.empty() || (args[0] != "posix" && args[0] != "mmap")) {
    std::fputs(usage, stderr);
    return 2;
  }
  Mode mode;
  mode.disk = args[0];
  args.erase(args.begin());
  for (;;) {
    if (!args.empty() && args[0] == "--internet") {
      mode.internet = true;
      args.erase(args.begin());
    } else if (args.size() >= 2 && args[0] == "--dial" && (args[1] == "tcp" || args[1] == "utp")) {
      mode.dial = args[1];
      args.erase(args.begin(), args.begin() + 2);
    } else if (!args.empty() && args[0] == "--dial") {
      std::fputs(usage, stderr);
      return 2;
    } else {
      break;
    }
  }
  try {
    return run(term, mode, parseEngineOptions(args));
  } catch (const std::exception &e) {
    std::fprintf(stderr, "mirel-lt-reference: %s\n", e.what());
    return 1;
  }
}
