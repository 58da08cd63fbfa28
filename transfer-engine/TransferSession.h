#pragma once

#include "EngineOptions.h"
#include "StatusTitle.h"
#include "TcpRoundTrips.h"
#include "TcpUploadPace.h"
#include "TopUp.h"
#include "Wakeup.h"

#include <chrono>
#include <cstdio>
#include <libtorrent/alert.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirel {

// A condition the engine cannot go on with (bad metainfo, unwritable target,
// no port to listen on, a disk error during the transfer).
class ETransferError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The session settings for the options: only the tracker and peer exchange
// find peers (no DHT or local discovery), listening from --minport on (on
// --bind's address only when given), moving up to --maxport when a port is
// taken, uploads limited as asked; uTP first and the router's port mappings
// (UPnP, NAT-PMP) as --utp and --port_mapping say.
lt::settings_pack engineSettings(const EngineOptions &options);

// True when every tracker URL names its host by a numeric address on
// loopback or a private or link-local network (and there is at least one):
// the swarm's peers then share one host or one LAN, with no home router
// between them. Such a swarm is dialled over TCP unless --utp says otherwise:
// uTP's hole punching and its yielding to the player's own traffic serve
// only across the internet, and on loopback or a LAN its packets (a tenth of
// a TCP segment's size there) cost more CPU than they save.
bool isLocalSwarm(const std::vector<std::string> &trackerUrls);
// Loopback, a private network of a home or office, or link-local.
bool isLanAddress(const lt::address &address);

// The options as the session runs them: --utp left out means off for a
// local swarm.
EngineOptions optionsForSwarm(EngineOptions options, const std::vector<std::string> &trackerUrls);

// True when the libtorrent linked in makes initial seeding serve every
// client: it offers pieces to a peer that is interested before any offer,
// keeps offering a peer that completed its pieces instead of choking it, and
// serves clients that stall under initial seeding as a plain seed. That is
// the seed box's build (scripts/build-seed-engine); with Debian's libtorrent
// rtorrent and ctorrent get nothing from initial seeding.
bool initialSeedingServesEveryPeer();

// One torrent in one libtorrent session, set up from the engine's options.
//
// The target: for a single-file torrent --saveas is the file itself, whatever
// the name in the metainfo. For a multi-file torrent --saveas is the folder
// that takes the place of the torrent's top folder, so its files land in
// <saveas>/<path inside the torrent>.
class TransferSession {
public:
  // Throws ETransferError when the transfer cannot start.
  explicit TransferSession(const EngineOptions &options);
  // Tells the tracker "stopped" (bounded by a short time-out) and closes the files.
  ~TransferSession();
  TransferSession(const TransferSession &) = delete;
  TransferSession &operator=(const TransferSession &) = delete;

  // Wakes Terminal::wait() when libtorrent has alerts waiting; poll() clears it.
  const Wakeup &wakeup() const { return wakeup_; }

  // Handles waiting alerts. Throws ETransferError for a fatal one. True when
  // one of them says the last piece passed its check: the title shows that at
  // once, not at the next display interval.
  bool poll();
  // A line of the trace (MIREL_ENGINE_TRACE), stamped like the alerts.
  void trace(const std::string &line);

  // Reads the round trips of the TCP connections to the internet and steers
  // their limit when due (four times a second, the limit moving once a
  // second). Returns the milliseconds until it is due again.
  int pace();

  TransferStatus status();
  const std::string &targetPath() const { return target_; }
  // Where the payload came from, with a web seed: "From peers: <x.xx> MB,
  // from the server: <x.xx> MB"; empty without one.
  std::string sourcesLine() const;

private:
  // The bytes of the pieces that passed their hash check.
  std::int64_t verifiedBytes(const lt::torrent_status &st) const;
  // What one round of listen reports said of the TCP sockets that must listen.
  struct ListenReport {
    bool inRange = false; // one listens on a port of the range
    int takenPort = -1;   // the highest port whose listen found it taken
    std::string failure;
  };
  static constexpr int MaxListenRetries = 8;

  void waitForListen();
  ListenReport collectListenReports();
  bool handleAlerts();
  void traceAlert(const lt::alert *a);
  // Cuts a file found longer than the metainfo says to its size: libtorrent
  // only reports it, and bytes past the end are covered by no hash.
  void truncateOversized();
  // Puts the server's addresses in a peer class of their own, whose
  // download limit the top-up sets. False when the URL's host has no
  // address: then the server is not used.
  bool classifyServer();
  // Counts a block the server sent.
  void countBlock(const lt::block_finished_alert &block);
  // Uses or leaves the server as the top-up says for now.
  void topUp(std::int64_t verified);

  int minPort_;
  int maxPort_;
  std::string bindAddress_;
  bool v6_; // the socket that must listen is IPv6 (--bind names an IPv6 address)
  // Every alert, with peers and connections, for diagnosis: appended to the
  // file that MIREL_ENGINE_TRACE names, or on standard error when it is "1".
  struct TraceClose {
    void operator()(std::FILE *f) const {
      if (f != stderr)
        std::fclose(f);
    }
  };
  std::unique_ptr<std::FILE, TraceClose> trace_;
  bool seed_; // the publisher's seed: complete file, every peer limited
  // Declared before the session so it outlives the session's threads,
  // which notify it.
  Wakeup wakeup_;
  std::unique_ptr<lt::session> session_;
  lt::torrent_handle torrent_;
  std::string target_;
  // The files as they lie on disk (renamed to the target), for truncation.
  std::unique_ptr<lt::file_storage> diskFiles_;
  std::string savePath_;
  std::string lastError_;
  int64_t maxUploaded_ = 0;
  int64_t maxDownloaded_ = 0;
  // The web seed: its URL, the control of its use, whether it is in use,
  // the peer class of its addresses, and its bytes.
  std::string webSeed_;
  std::unique_ptr<TopUpControl> topUp_;
  bool serverInUse_ = false;
  lt::peer_class_t serverClass_{0};
  std::int64_t serverLimit_ = -1;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::vector<lt::address> serverAddresses_;
  std::shared_ptr<const lt::torrent_info> info_;
  std::int64_t serverBytes_ = 0; // the blocks the server sent
  bool sourcesTraced_ = false;
  // Readings of the round trips four times a step of the pace.
  static constexpr int PaceIntervalMs = 250;
  static constexpr int PaceIdleMs = 60 * 1000;
  // The class of TCP connections to the internet and the control of its
  // upload limit; none for the seed box or a local swarm.
  lt::peer_class_t tcpClass_{0};
  std::unique_ptr<TcpUploadPace> pace_;
  std::unique_ptr<TcpRoundTrips> roundTrips_;
  std::int64_t tcpLimit_ = TcpUploadPace::FixedLimit;
  std::chrono::steady_clock::time_point nextPace_ = std::chrono::steady_clock::now();
  // The class's connections by their endpoints, with their names.
  std::map<std::pair<TcpEndpoint, TcpEndpoint>, std::string> wanted_;
  std::chrono::steady_clock::time_point nextPeers_ = nextPace_;
  std::int64_t traced_ = -1;
  std::chrono::steady_clock::time_point nextTrace_ = nextPace_;
};

} // namespace mirel
