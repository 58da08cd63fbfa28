#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirel {

// A command line the engine cannot run with.
class EOptionError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The engine's command line, as the host builds it:
//   --responsefile "<metainfo>" --saveas "<target>" [--check_hashes 0]
//   --max_uploads N --min_uploads N [--minport N] [--maxport N]
//   [--max_upload_rate kB/s] --display_interval seconds
// plus [--bind address] (listen on that address only), the network
// features [--utp 0|1] [--port_mapping 0|1] [--holepunch 0|1] (each on when
// left out, but uTP out and port mapping off for the seed box) and, for the
// publisher's seed box, [--seed 1 [--super_seed 0|1]]: seed a complete file
// only.
struct EngineOptions {
  std::string responseFile;
  std::string saveAs; // empty: the name from the metainfo, in the working folder
  bool checkHashes = true;
  int maxUploads = 7;
  int minUploads = 4;
  int minPort = 6881;
  int maxPort = 6999;
  int maxUploadRate = 0; // kB/s, 0 = unlimited
  // A numeric IPv4 or IPv6 address to listen and connect from; empty: every
  // address of the machine.
  std::string bindAddress;
  double displayInterval = 1.0;
  // The publisher's seed: the file must be complete, every peer (loopback
  // and LAN too) counts against --max_upload_rate, and pieces are handed out
  // by initial seeding so each one leaves the seed about once.
  bool seed = false;
  // Initial seeding (BEP 16) in the seeding role; it pays off in a crowd.
  // Unset: on when the libtorrent linked in serves every client with it
  // (initialSeedingServesEveryPeer()), else off.
  std::optional<bool> superSeed;
  // uTP in and out, preferred over TCP. Off: peers are dialled over TCP only
  // (uTP is still accepted). Unset: on for a player, off for the seed box
  // (and for a swarm on loopback or a LAN: optionsForSwarm()).
  std::optional<bool> utp;
  // UPnP IGD and NAT-PMP mappings of the listen port on the home router,
  // removed again when the engine ends. Unset: on for a player, off for the
  // seed box.
  std::optional<bool> portMapping;
  // libtorrent's hole-punch extension (ut_holepunch): two peers behind
  // routers that cannot reach each other meet over uTP through a peer both
  // are connected to. Unset: on.
  std::optional<bool> holePunch;
};

// What the options leave to the role: a player reaches out (uTP, port
// mapping, hole punching); the seed box on its public address serves over
// TCP and asks no router.
bool usesOutgoingUtp(const EngineOptions &options);
bool usesPortMapping(const EngineOptions &options);
bool usesHolePunch(const EngineOptions &options);

// Throws EOptionError for a missing value, an unknown option, a bad number or
// a missing metainfo file name. args excludes the program name.
EngineOptions parseEngineOptions(const std::vector<std::string> &args);

// One line per option, for the error screen.
std::string engineUsage();

} // namespace mirel
