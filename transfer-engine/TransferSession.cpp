#include "TransferSession.h"
#include "DiskIo.h"
#include "Platform.h"
#include "Utf8Path.h"
#include "engine/EngineTitle.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/address.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/extensions.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/peer_class.hpp>
#include <libtorrent/peer_class_type_filter.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/truncate.hpp>
#include <libtorrent/version.hpp>
#include <map>
#include <sstream>

namespace mirel {

namespace fs = std::filesystem;

namespace {

// Metainfo files of real content stay far below this; a bigger file is not one.
constexpr std::uintmax_t MaxMetainfoSize = 32 * 1024 * 1024;

std::shared_ptr<lt::torrent_info> loadMetainfo(const std::string &path) {
  std::error_code fec;
  const fs::path file = pathFromUtf8(path);
  if (!fs::is_regular_file(file, fec))
    throw ETransferError("cannot read the metainfo file " + path + ": " +
                         (fec ? fec.message() : std::string("not a regular file")));
  std::ifstream in(file, std::ios::binary);
  std::string bytes;
  if (in) {
    in.seekg(0, std::ios::end);
    auto size = static_cast<std::uintmax_t>(in.tellg());
    if (size > MaxMetainfoSize)
      throw ETransferError("the metainfo file " + path + " is too large to be one");
    bytes.resize(size);
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(size));
  }
  if (!in)
    throw ETransferError("cannot read the metainfo file " + path);
  lt::error_code ec;
  auto info = std::make_shared<lt::torrent_info>(lt::span<const char>(bytes.data(), bytes.size()),
                                                 ec, lt::from_span);
  if (ec)
    throw ETransferError("invalid metainfo file " + path + ": " + ec.message());
  if (info->num_files() == 0 || info->total_size() <= 0)
    throw ETransferError("invalid metainfo file " + path + ": it describes no data");
  return info;
}

// Every file of the torrent is on disk with its full size.
bool allFilesPresent(const lt::add_torrent_params &p) {
  const lt::file_storage &files = p.ti->files();
  for (lt::file_index_t i : files.file_range()) {
    if (files.pad_file_at(i))
      continue; // alignment padding is never on disk
    auto renamed = p.renamed_files.find(i);
    std::string rel = renamed != p.renamed_files.end() ? renamed->second : files.file_path(i);
    std::error_code ec;
    auto size = fs::file_size(pathFromUtf8(p.save_path) / pathFromUtf8(rel), ec);
    if (ec || static_cast<int64_t>(size) != files.file_size(i))
      return false;
  }
  return true;
}

void checkWritable(const std::string &target, bool singleFile) {
  const fs::path path = pathFromUtf8(target);
  std::error_code ec;
  fs::create_directories(singleFile ? path.parent_path() : path, ec);
  if (ec)
    throw ETransferError("cannot create the folder for " + target + ": " + ec.message());
  // Opening the file now, as the transfer will, finds a read-only disk or a
  // folder in the way before any peer is contacted.
  const std::string problem = writeProblem(target, singleFile);
  if (!problem.empty())
    throw ETransferError((singleFile ? "cannot write " : "cannot write into ") + target + ": " +
                         problem);
}

// libtorrent leaves peers on loopback and the LAN out of the rate limits; the
// seed box's limit is what its link can carry, so every peer shares it.
// What the engine reacts to or shows.
constexpr lt::alert_category_t EngineAlerts =
    lt::alert_category::error | lt::alert_category::status | lt::alert_category::storage |
    lt::alert_category::tracker;

bool isV6(const std::string &address) {
  lt::error_code ec;
  return !address.empty() && lt::make_address(address, ec).is_v6() && !ec;
}

// A uTP dial to a peer without uTP (aria2c) gets no answer, and libtorrent
// ignores the ICMP error: the dial fails only when its SYN times out (3000 ms
// by default), and the peer is then dialled over TCP on a later tick of the
// session. Measured on loopback against an aria2c seed (median first
// progress): TCP alone 0.98 s; uTP first with libtorrent's defaults 3.0 to
// 4.9 s; with a 500 ms time-out 2.0 to 3.0 s; with it and a 100 ms tick
// 1.96 s (300 ms gained nothing more: the TCP dial waits for the peer list's
// next round). 500 ms is still above the round trip to nearly any peer; a
// slower one is reached over TCP.
constexpr int UtpConnectTimeoutMs = 500;
constexpr int UtpTickMs = 100;

// Listens on every address, or on bindAddress only, from port on.
void listenFrom(lt::settings_pack &sp, const std::string &bindAddress, int port, int maxPort) {
  const std::string text = std::to_string(port);
  if (bindAddress.empty())
    sp.set_str(lt::settings_pack::listen_interfaces, "0.0.0.0:" + text + ",[::]:" + text);
  else if (isV6(bindAddress))
    sp.set_str(lt::settings_pack::listen_interfaces, "[" + bindAddress + "]:" + text);
  else
    sp.set_str(lt::settings_pack::listen_interfaces, bindAddress + ":" + text);
  // A busy port moves on to the next one, up to the range's end.
  sp.set_int(lt::settings_pack::max_retry_port_bind, maxPort - port);
}

// The host and port of a URL ("[v6]" without its brackets; the port http's
// or https's when none is given); empty host when there is none.
std::pair<std::string, std::string> hostAndPort(const std::string &url) {
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos)
    return {};
  const bool https = url.rfind("https", 0) == 0;
  std::string authority = url.substr(schemeEnd + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  authority = authority.substr(authority.find('@') + 1);
  std::string host = authority;
  std::string port = https ? "443" : "80";
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    host = close == std::string::npos ? std::string() : authority.substr(1, close - 1);
    if (close != std::string::npos && close + 1 < authority.size() && authority[close + 1] == ':')
      port = authority.substr(close + 2);
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  return {host, port};
}

void limitEveryPeer(lt::session &session) {
  const std::uint32_t global = 1u << static_cast<std::uint32_t>(lt::session::global_peer_class_id);
  lt::ip_filter classes;
  classes.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"), global);
  classes.add_rule(lt::make_address("::"),
                   lt::make_address("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), global);
  session.set_peer_class_filter(classes);
}

// A player's uploads to peers on the internet that dialled in over TCP (or
// lack uTP) share one limit. TCP fills the router's queue up to its loss,
// and the player's own packets (the game, a call) wait behind it; uTP backs
// off as soon as the queue adds delay, so uTP peers take the rest of the
// uplink. The limit follows the delay the class's own connections see
// (TcpUploadPace); without a measurement it is TcpUploadPace::FixedLimit,
// well below a slow home uplink (2 Mbit/s), so its queue stays short.
//
// Puts TCP connections to peers outside the local networks into that class;
// the local networks keep libtorrent's local class (no limits), uTP
// connections stay out of the class. Returns the class.
lt::peer_class_t limitTcpUploads(lt::session &session) {
  const lt::peer_class_t tcp = session.create_peer_class("TCP to the internet");
  lt::peer_class_info info = session.get_peer_class(tcp);
  info.upload_limit = static_cast<int>(TcpUploadPace::FixedLimit);
  session.set_peer_class(tcp, info);

  const auto bit = [](lt::peer_class_t c) { return 1u << static_cast<std::uint32_t>(c); };
  const std::uint32_t internet = bit(lt::session::global_peer_class_id) | bit(tcp);
  const std::uint32_t local = bit(lt::session::local_peer_class_id);
  lt::ip_filter classes;
  // As libtorrent's own filter, with the internet's TCP class added.
  const std::pair<const char *, const char *> localRanges[] = {
      {"10.0.0.0", "10.255.255.255"},
      {"172.16.0.0", "172.31.255.255"},
      {"192.168.0.0", "192.168.255.255"},
      {"169.254.0.0", "169.254.255.255"},
      {"127.0.0.0", "127.255.255.255"},
      {"fc00::", "fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {"fe80::", "febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {"::1", "::1"}};
  classes.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"), internet);
  classes.add_rule(lt::make_address("::"),
                   lt::make_address("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), internet);
  for (const auto &[first, last] : localRanges)
    classes.add_rule(lt::make_address(first), lt::make_address(last), local);
  session.set_peer_class_filter(classes);

  lt::peer_class_type_filter types = session.get_peer_class_type_filter();
  types.disallow(lt::peer_class_type_filter::utp_socket, tcp);
  types.disallow(lt::peer_class_type_filter::ssl_utp_socket, tcp);
  session.set_peer_class_type_filter(types);
  return tcp;
}

// An endpoint as the kernel's view of connections gives it: an IPv4
// address mapped into IPv6 as the IPv4 one.
TcpEndpoint plain(const lt::tcp::endpoint &e) {
  TcpEndpoint out;
  out.port = e.port();
  lt::address a = e.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    a = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
  if (a.is_v4()) {
    const auto bytes = a.to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), out.address.begin());
  } else {
    out.v6 = true;
    const auto bytes = a.to_v6().to_bytes();
    std::copy(bytes.begin(), bytes.end(), out.address.begin());
  }
  return out;
}

// Names a connection for the pace by its endpoints.
std::string connectionName(const lt::tcp::endpoint &local, const lt::tcp::endpoint &remote) {
  std::ostringstream name;
  name << local << "-" << remote;
  return name.str();
}

// Leaves ut_holepunch out of the extension handshake: peers then neither
// ask this engine to introduce them nor answer its requests for a meeting.
struct NoHolePunchPeer : lt::peer_plugin {
  void add_handshake(lt::entry &handshake) override {
    if (lt::entry *m = handshake.find_key("m"); m && m->type() == lt::entry::dictionary_t)
      m->dict().erase("ut_holepunch");
  }
};

struct NoHolePunch : lt::torrent_plugin {
  std::shared_ptr<lt::peer_plugin> new_connection(const lt::peer_connection_handle &) override {
    return std::make_shared<NoHolePunchPeer>();
  }
};

// The test and bench harnesses run engines on a machine whose router is no
// part of them: MIREL_ENGINE_NO_PORT_MAPPING=1 keeps every engine from
// asking it, whatever its command line says.
EngineOptions fencedOptions(EngineOptions options) {
  if (const char *fence = std::getenv("MIREL_ENGINE_NO_PORT_MAPPING");
      fence && *fence && std::string(fence) != "0")
    options.portMapping = false;
  return options;
}

} // namespace

lt::settings_pack engineSettings(const EngineOptions &o) {
  lt::settings_pack sp;
  // Only the tracker (and peers, by exchange) finds peers: no DHT, no local
  // discovery.
  sp.set_bool(lt::settings_pack::enable_dht, false);
  sp.set_bool(lt::settings_pack::enable_lsd, false);
  // A player behind a home router is reachable only through a mapping of its
  // listen port (TCP and UDP), which libtorrent removes when the session
  // ends.
  const bool mapping = usesPortMapping(o);
  sp.set_bool(lt::settings_pack::enable_upnp, mapping);
  sp.set_bool(lt::settings_pack::enable_natpmp, mapping);
  sp.set_int(lt::settings_pack::alert_mask, EngineAlerts);
  listenFrom(sp, o.bindAddress, o.minPort, o.maxPort);
  // Connections to peers leave from the same address, so a peer sees one
  // address for us whichever side connected.
  if (!o.bindAddress.empty())
    sp.set_str(lt::settings_pack::outgoing_interfaces, o.bindAddress);
  sp.set_int(lt::settings_pack::upload_rate_limit, o.maxUploadRate * 1024);
  sp.set_int(lt::settings_pack::unchoke_slots_limit, std::max(o.maxUploads, o.minUploads));
  // Several peers may share one address (NAT, or all of them on one host).
  sp.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
  // uTP first: its congestion control (LEDBAT) yields to the player's own
  // traffic, and it is what hole punching connects with. A peer without uTP
  // (aria2c) costs one uTP connect time-out; it is then dialled over TCP and
  // remembered as one without uTP. uTP is always accepted.
  sp.set_bool(lt::settings_pack::enable_incoming_utp, true);
  sp.set_bool(lt::settings_pack::enable_outgoing_utp, usesOutgoingUtp(o));
  if (usesOutgoingUtp(o)) {
    sp.set_int(lt::settings_pack::utp_connect_timeout, UtpConnectTimeoutMs);
    sp.set_int(lt::settings_pack::tick_interval, UtpTickMs);
  }
  // Quitting must not hang on a tracker that does not answer: the setup
  // program waits for the engine to end. 0 would send no "stopped" at all.
  sp.set_int(lt::settings_pack::stop_tracker_timeout, 1);
  sp.set_int(lt::settings_pack::tracker_completion_timeout, 10);
  sp.set_str(lt::settings_pack::user_agent, "Mirel/1.0 libtorrent/" LIBTORRENT_VERSION);
  if (o.seed) {
    // Initial seeding offers each peer only pieces no one else has, so the
    // seed's whole rate goes to new pieces when every interested peer is
    // served at once; a peer left choked would wait for a choker round.
    sp.set_int(lt::settings_pack::unchoke_slots_limit, -1);
  }
  return sp;
}

bool isLocalSwarm(const std::vector<std::string> &trackerUrls) {
  if (trackerUrls.empty())
    return false;
  for (const std::string &url : trackerUrls) {
    const std::string host = hostAndPort(url).first;
    lt::error_code ec;
    const lt::address a = lt::make_address(host, ec);
    // A name, wherever it leads, is treated as the internet.
    if (host.empty() || ec || !isLanAddress(a))
      return false;
  }
  return true;
}

bool isLanAddress(const lt::address &a) {
  if (a.is_loopback())
    return true;
  if (a.is_v4()) {
    // 10/8, 172.16/12, 192.168/16 and the link-local 169.254/16.
    const std::uint32_t v = a.to_v4().to_uint();
    return (v >> 24) == 0x0A || (v >> 20) == 0xAC1 || (v >> 16) == 0xC0A8 || (v >> 16) == 0xA9FE;
  }
  // Unique local fc00::/7 and link-local fe80::/10.
  const auto b = a.to_v6().to_bytes();
  return (b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);
}

EngineOptions optionsForSwarm(EngineOptions options, const std::vector<std::string> &trackerUrls) {
  if (!options.utp && isLocalSwarm(trackerUrls))
    options.utp = false;
  return options;
}

bool initialSeedingServesEveryPeer() {
  // The seed box's patch says so in libtorrent's version header.
#ifdef TORRENT_SUPERSEED_SERVES_EVERY_PEER
  return true;
#else
  return false;
#endif
}

TransferSession::TransferSession(const EngineOptions &options)
    : minPort_(options.minPort), maxPort_(options.maxPort), bindAddress_(options.bindAddress),
      v6_(isV6(options.bindAddress)), seed_(options.seed) {
  // "1" traces to standard error; a folder gets one file per engine.
  if (const char *trace = std::getenv("MIREL_ENGINE_TRACE"); trace && *trace) {
    std::error_code ec;
    const fs::path path = pathFromUtf8(trace);
    if (std::string(trace) == "1")
      trace_.reset(stderr);
    else if (fs::is_directory(path, ec))
      trace_.reset(std::fopen(
          utf8FromPath(path / ("engine-" + std::to_string(processId()) + ".trace")).c_str(), "a"));
    else
      trace_.reset(std::fopen(trace, "a"));
  }
  lt::add_torrent_params p;
  p.ti = loadMetainfo(options.responseFile);
  info_ = p.ti;
  const lt::file_storage &files = p.ti->files();
  const bool singleFile =
      files.num_files() == 1 && files.file_path(lt::file_index_t{0}) == files.name();

  target_ = options.saveAs.empty() ? files.name() : options.saveAs;
  fs::path target = fs::absolute(pathFromUtf8(target_));
  target_ = utf8FromPath(target.lexically_normal());
  if (target.filename().empty())
    throw ETransferError("--saveas must name a file, not a folder: " + options.saveAs);

  p.save_path = utf8FromPath(target.parent_path());
  const std::string newName = utf8FromPath(target.filename());
  if (singleFile) {
    p.renamed_files[lt::file_index_t{0}] = newName;
  } else {
    // Swap the torrent's top folder for the name given.
    for (lt::file_index_t i : files.file_range()) {
      fs::path rel = pathFromUtf8(files.file_path(i));
      fs::path renamed = pathFromUtf8(newName);
      for (auto it = std::next(rel.begin()); it != rel.end(); ++it)
        renamed /= *it;
      p.renamed_files[i] = utf8FromPath(renamed);
    }
  }

  // Trusting the data on disk only makes sense when all of it is there; a
  // partial file is checked like any other.
  const bool complete = allFilesPresent(p);
  if (seed_ && !complete)
    throw ETransferError("nothing to seed: " + target_ + " is missing or not of its full size");
  if (!options.checkHashes && complete)
    p.flags |= lt::torrent_flags::seed_mode;
  if (seed_ && options.superSeed.value_or(initialSeedingServesEveryPeer()))
    p.flags |= lt::torrent_flags::super_seeding;
  checkWritable(target_, singleFile);

  p.flags &= ~lt::torrent_flags::auto_managed;
  p.flags &= ~lt::torrent_flags::paused;

  diskFiles_ = std::make_unique<lt::file_storage>(files);
  for (const auto &[index, name] : p.renamed_files)
    diskFiles_->rename_file(index, name);
  savePath_ = p.save_path;

  if (!usesHolePunch(options))
    p.extensions.push_back(
        [](const lt::torrent_handle &, lt::client_data_t) -> std::shared_ptr<lt::torrent_plugin> {
          return std::make_shared<NoHolePunch>();
        });

  std::vector<std::string> trackers;
  for (const lt::announce_entry &t : p.ti->trackers())
    trackers.push_back(t.url);
  const EngineOptions effective = fencedOptions(optionsForSwarm(options, trackers));
  lt::settings_pack settings = engineSettings(effective);
  if (trace_)
    settings.set_int(lt::settings_pack::alert_mask,
                     EngineAlerts | lt::alert_category::connect | lt::alert_category::peer);
  // With a web seed every block received says who sent it, so the server's
  // bytes are counted exactly, also on connections that closed since.
  if (!options.webSeed.empty())
    settings.set_int(
        lt::settings_pack::alert_mask,
        settings.get_int(lt::settings_pack::alert_mask) |
            static_cast<int>(static_cast<std::uint32_t>(lt::alert_category::block_progress)));
  lt::session_params params(std::move(settings));
  params.disk_io_constructor = engineDiskIo();
  session_ = std::make_unique<lt::session>(std::move(params));
  const Wakeup *wake = &wakeup_;
  session_->set_alert_notify([wake] { wake->notify(); });

  if (seed_)
    limitEveryPeer(*session_);
  else if (usesOutgoingUtp(effective)) {
    tcpClass_ = limitTcpUploads(*session_);
    pace_ = std::make_unique<TcpUploadPace>();
    roundTrips_ = std::make_unique<TcpRoundTrips>();
    trace(std::string("tcp pace: ") + (roundTrips_->available()
                                           ? "steered by the kernel's round trips"
                                           : "no round trips from the system, the fixed limit"));
  }
  waitForListen();

  // The server tops a slow swarm up; the publisher's seed has all already.
  if (!options.webSeed.empty() && !seed_ && !complete) {
#if !TORRENT_USE_SSL
    if (options.webSeed.rfind("https://", 0) == 0)
      trace("web seed: this build has no TLS, so the server at " + options.webSeed +
            " is not used");
    else
#endif
        if (webSeed_ = options.webSeed; classifyServer())
      topUp_ = std::make_unique<TopUpControl>(static_cast<std::int64_t>(options.webSeedRate) * 1024,
                                              options.webSeedDelay, files.total_size(),
                                              files.piece_length());
  }

  lt::error_code ec;
  torrent_ = session_->add_torrent(std::move(p), ec);
  if (ec)
    throw ETransferError("cannot start the transfer: " + ec.message());
}

bool TransferSession::classifyServer() {
  const auto [host, port] = hostAndPort(webSeed_);
  std::vector<lt::address> addresses;
  lt::error_code ec;
  const lt::address numeric = lt::make_address(host, ec);
  if (!ec) {
    addresses.push_back(numeric);
  } else if (!host.empty()) {
    // A name: its addresses now, as libtorrent will find them.
    boost::asio::io_context io;
    boost::asio::ip::tcp::resolver resolver(io);
    boost::system::error_code rc;
    for (const auto &entry : resolver.resolve(host, port, rc))
      addresses.push_back(entry.endpoint().address());
  }
  if (addresses.empty()) {
    trace("web seed: no address for " + webSeed_ + "; the server is not used");
    return false;
  }
  // Its own class beside whatever classes the address had (local or
  // global), so the server alone is held to what the swarm lacks.
  serverClass_ = session_->create_peer_class("server");
  lt::ip_filter classes = session_->get_peer_class_filter();
  for (const lt::address &a : addresses) {
    const std::uint32_t bits = classes.access(a) | (1u << static_cast<std::uint32_t>(serverClass_));
    classes.add_rule(a, a, bits);
    serverAddresses_.push_back(a);
    trace("web seed: the server's address " + a.to_string());
  }
  session_->set_peer_class_filter(classes);
  return true;
}

void TransferSession::countBlock(const lt::block_finished_alert &block) {
  const lt::address from = block.endpoint.address();
  if (std::find(serverAddresses_.begin(), serverAddresses_.end(), from) == serverAddresses_.end())
    return;
  const std::int64_t blockSize = lt::default_block_size;
  const std::int64_t start = static_cast<std::int64_t>(block.block_index) * blockSize;
  const std::int64_t pieceSize = info_->piece_size(block.piece_index);
  serverBytes_ += std::max<std::int64_t>(std::min(blockSize, pieceSize - start), 0);
}

void TransferSession::topUp(std::int64_t verified) {
  const double now =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  const TopUpStep step = topUp_->tick(now, verified, serverBytes_);
  if (step.useServer) {
    const std::int64_t limit = std::min<std::int64_t>(step.serverLimit, INT32_MAX);
    if (limit != serverLimit_) {
      lt::peer_class_info info = session_->get_peer_class(serverClass_);
      info.download_limit = static_cast<int>(limit);
      session_->set_peer_class(serverClass_, info);
      serverLimit_ = limit;
    }
  }
  if (step.useServer == serverInUse_)
    return;
  serverInUse_ = step.useServer;
  if (serverInUse_) {
    torrent_.add_url_seed(webSeed_);
    trace("web seed: the server tops the swarm up (the swarm's own rate " +
          std::to_string(static_cast<long long>(topUp_->swarmRate())) +
          " B/s, the server held to " +
          (serverLimit_ > 0 ? std::to_string(serverLimit_) + " B/s)" : std::string("no limit)")));
  } else {
    torrent_.remove_url_seed(webSeed_);
    trace("web seed: the server is left (the swarm's own rate " +
          std::to_string(static_cast<long long>(topUp_->swarmRate())) + " B/s)");
  }
}

int TransferSession::pace() {
  if (!pace_)
    return PaceIdleMs;
  const auto now = std::chrono::steady_clock::now();
  if (now < nextPace_)
    return static_cast<int>(
               std::chrono::duration_cast<std::chrono::milliseconds>(nextPace_ - now).count()) +
           1;
  nextPace_ = now + std::chrono::milliseconds(PaceIntervalMs);

  // The class's connections as libtorrent knows them (TCP, to a peer
  // outside the local networks), asked once a second: a call into the
  // session's thread costs more than a reading.
  if (now >= nextPeers_) {
    nextPeers_ = now + std::chrono::seconds(1);
    std::vector<lt::peer_info> peers;
    torrent_.get_peer_info(peers);
    wanted_.clear();
    for (const lt::peer_info &p : peers)
      if (p.connection_type == lt::peer_info::standard_bittorrent &&
          !(p.flags & lt::peer_info::utp_socket) && !isLanAddress(p.ip.address()))
        wanted_[{plain(p.local_endpoint), plain(p.ip)}] = connectionName(p.local_endpoint, p.ip);
  }
  std::vector<TcpPathSample> samples;
  std::vector<TcpRoundTrip> measured;
  if (!wanted_.empty())
    for (const TcpRoundTrip &trip : roundTrips_->read())
      if (auto it = wanted_.find({trip.local, trip.remote}); it != wanted_.end()) {
        samples.push_back({it->second, trip.rttMs, trip.ackedBytes});
        measured.push_back(trip);
      }
  const std::int64_t limit =
      pace_->tick(std::chrono::duration<double>(now - started_).count(), samples);
  if (limit != tcpLimit_) {
    lt::peer_class_info info = session_->get_peer_class(tcpClass_);
    info.upload_limit = static_cast<int>(std::min<std::int64_t>(limit, INT32_MAX));
    session_->set_peer_class(tcpClass_, info);
    tcpLimit_ = limit;
  }
  // The rate limiter lets a peer's whole send buffer go at once, which the
  // router queues as a burst (some 100 ms at 256 KiB/s); paced by the kernel
  // the same bytes leave no faster than the link takes them.
  for (const TcpRoundTrip &trip : measured)
    roundTrips_->pace(trip, pace_->pacing());
  if (trace_ && !wanted_.empty() && (limit != traced_ || now >= nextTrace_)) {
    traced_ = limit;
    nextTrace_ = now + std::chrono::seconds(1);
    char line[160];
    std::snprintf(line, sizeof line,
                  "tcp pace: %zu connections, %zu measured, queue %.0f ms, delivered %.0f B/s, "
                  "limit %lld B/s",
                  wanted_.size(), samples.size(), pace_->queueMs(), pace_->deliveredRate(),
                  static_cast<long long>(limit));
    trace(line);
  }
  return PaceIntervalMs;
}

std::string TransferSession::sourcesLine() const {
  if (webSeed_.empty())
    return {};
  const std::int64_t server = std::min(serverBytes_, maxDownloaded_);
  char peers[32], fromServer[32];
  std::snprintf(peers, sizeof peers, "%.2f",
                static_cast<double>(maxDownloaded_ - server) / 1048576.0);
  std::snprintf(fromServer, sizeof fromServer, "%.2f", static_cast<double>(server) / 1048576.0);
  return std::string(engine_title::SourcesPeers) + peers + std::string(engine_title::Megabytes) +
         std::string(engine_title::SourcesServer) + fromServer +
         std::string(engine_title::Megabytes);
}

TransferSession::~TransferSession() {
  if (session_) {
    trace("stopping the session");
    session_->set_alert_notify([] {});
    {
      // The proxy's destructor waits for the "stopped" announce, bounded by
      // stop_tracker_timeout, and for the files to be closed.
      lt::session_proxy proxy = session_->abort();
      session_.reset();
    }
    trace("session stopped");
  }
}

TransferSession::ListenReport TransferSession::collectListenReports() {
  ListenReport report;
  bool seenV4 = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!report.inRange && std::chrono::steady_clock::now() < deadline) {
    session_->wait_for_alert(lt::milliseconds(50));
    std::vector<lt::alert *> alerts;
    session_->pop_alerts(&alerts);
    for (lt::alert *a : alerts) {
      traceAlert(a);
      if (auto *ok = lt::alert_cast<lt::listen_succeeded_alert>(a)) {
        if (ok->socket_type != lt::socket_type_t::tcp || ok->address.is_v6() != v6_)
          continue;
        if (ok->port >= minPort_ && ok->port <= maxPort_)
          report.inRange = true;
        else
          report.failure = "every port is in use";
      } else if (auto *failed = lt::alert_cast<lt::listen_failed_alert>(a)) {
        if (failed->socket_type != lt::socket_type_t::tcp || failed->address.is_v6() != v6_)
          continue;
        report.failure = failed->error.message();
        if (failed->error == boost::system::errc::address_in_use)
          report.takenPort = std::max(report.takenPort, failed->port);
      } else {
        continue;
      }
      if (!seenV4) {
        // The rest of this batch of listen reports follows right away.
        seenV4 = true;
        deadline =
            std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
      }
    }
  }
  return report;
}

void TransferSession::waitForListen() {
  // The session binds its sockets on its own thread and reports each one.
  // Peers and trackers of this engine are reached over IPv4, so an IPv4 TCP
  // socket on a port of the range is required; IPv6 is welcome but optional.
  // With --bind only that address's socket counts.
  // When every port of the range is taken libtorrent falls back to a port
  // the system picks, which the host's firewall rules would not expect.
  ListenReport report = collectListenReports();
  // libtorrent moves on past a port only when binding fails. Another engine
  // starting at the same moment may bind the same port and listen on it
  // first; our listen then fails, and the sockets are opened again past it.
  for (int retry = 0;
       retry < MaxListenRetries && report.takenPort >= minPort_ && report.takenPort < maxPort_;
       ++retry) {
    lt::settings_pack sp;
    listenFrom(sp, bindAddress_, report.takenPort + 1, maxPort_);
    session_->apply_settings(std::move(sp));
    report = collectListenReports();
  }
  if (!report.inRange)
    throw ETransferError("cannot listen on any port from " + std::to_string(minPort_) + " to " +
                         std::to_string(maxPort_) +
                         (report.failure.empty() ? std::string() : ": " + report.failure));
  wakeup_.drain();
}

bool TransferSession::poll() {
  wakeup_.drain();
  return handleAlerts();
}

void TransferSession::trace(const std::string &line) {
  if (!trace_)
    return;
  // The wall clock, as other programs' logs of the same run stamp theirs.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  std::fprintf(trace_.get(), "%lld.%03lld %s\n", static_cast<long long>(ms / 1000),
               static_cast<long long>(ms % 1000), line.c_str());
  std::fflush(trace_.get());
}

void TransferSession::traceAlert(const lt::alert *a) {
  if (trace_)
    trace("[" + std::string(a->what()) + "] " + a->message());
}

bool TransferSession::handleAlerts() {
  std::vector<lt::alert *> alerts;
  session_->pop_alerts(&alerts);
  bool complete = false;
  for (lt::alert *a : alerts) {
    if (auto *block = lt::alert_cast<lt::block_finished_alert>(a)) {
      countBlock(*block);
      continue;
    }
    if (a->category() & lt::alert_category::block_progress)
      continue;
    traceAlert(a);
    // The last piece passed its check ("finished"), or a check at start found
    // the whole file ("seeding").
    if (auto *sc = lt::alert_cast<lt::state_changed_alert>(a))
      complete = complete || sc->state == lt::torrent_status::finished ||
                 sc->state == lt::torrent_status::seeding;
    if (seed_ && lt::alert_cast<lt::torrent_checked_alert>(a) &&
        !torrent_.status(lt::status_flags_t{}).is_seeding) {
      throw ETransferError("nothing to seed: " + target_ + " does not match the metainfo");
    } else if (lt::alert_cast<lt::oversized_file_alert>(a)) {
      truncateOversized();
    } else if (auto *fe = lt::alert_cast<lt::file_error_alert>(a)) {
      throw ETransferError("disk error on " + std::string(fe->filename()) + ": " +
                           fe->error.message());
    } else if (auto *te = lt::alert_cast<lt::torrent_error_alert>(a)) {
      throw ETransferError("transfer stopped: " + te->error.message());
    } else if (auto *tr = lt::alert_cast<lt::tracker_error_alert>(a)) {
      // A listen socket that cannot reach the tracker (IPv6 to an IPv4
      // tracker) skips its announce; that is no trouble worth showing.
      if (tr->error == lt::errors::announce_skipped)
        continue;
      lastError_ = "tracker: " + (tr->error ? tr->error.message() : std::string()) +
                   (std::string(tr->failure_reason()).empty()
                        ? std::string()
                        : " (" + std::string(tr->failure_reason()) + ")");
    } else if (auto *tw = lt::alert_cast<lt::tracker_warning_alert>(a)) {
      lastError_ = "tracker warning: " + std::string(tw->warning_message());
    } else if (lt::alert_cast<lt::tracker_reply_alert>(a)) {
      lastError_.clear();
    } else if (auto *pe = lt::alert_cast<lt::peer_error_alert>(a)) {
      lastError_ = "peer: " + pe->error.message();
    }
  }
  return complete;
}

void TransferSession::truncateOversized() {
  lt::storage_error error;
  lt::truncate_files(*diskFiles_, savePath_, error);
  if (error)
    throw ETransferError("cannot cut " + target_ + " to its size: " + error.ec.message());
}

std::int64_t TransferSession::verifiedBytes(const lt::torrent_status &st) const {
  // Whole pieces that passed their check: libtorrent's done counters also
  // count the blocks of pieces still on their way, checked or not. Read
  // from the status alone (its piece bitfield and metainfo), without another
  // call into the session's thread.
  const std::shared_ptr<const lt::torrent_info> info = st.torrent_file.lock();
  if (!info || st.num_pieces <= 0 || info->num_pieces() <= 0)
    return 0;
  const std::int64_t pieceLength = info->piece_length();
  std::int64_t bytes = static_cast<std::int64_t>(st.num_pieces) * pieceLength;
  const lt::piece_index_t last(info->num_pieces() - 1);
  if (st.pieces.size() == info->num_pieces() && st.pieces.get_bit(last))
    bytes -= pieceLength - info->piece_size(last);
  return std::min<std::int64_t>(bytes, info->total_size());
}

TransferStatus TransferSession::status() {
  const lt::torrent_status st = torrent_.status();
  TransferStatus s;
  switch (st.state) {
  case lt::torrent_status::checking_resume_data:
    // A brief look before the real work, whatever is on disk.
    s.phase = TransferPhase::Starting;
    break;
  case lt::torrent_status::checking_files:
    s.phase = TransferPhase::Checking;
    s.progress = st.progress;
    break;
  case lt::torrent_status::finished:
  case lt::torrent_status::seeding:
    s.phase = TransferPhase::Seeding;
    s.progress = 1;
    break;
  default:
    s.phase = TransferPhase::Leeching;
    s.progress = st.total_wanted > 0 ? static_cast<double>(st.total_wanted_done) /
                                           static_cast<double>(st.total_wanted)
                                     : 0;
    break;
  }
  // Amounts only ever grow on the console, even if the session's counters
  // were ever reset. The downloaded amount is what passed its hash check
  // (found on disk or received): bytes a peer sends that fail their piece's
  // hash never count as progress.
  maxUploaded_ = std::max(maxUploaded_, st.total_payload_upload);
  maxDownloaded_ = std::max(maxDownloaded_, verifiedBytes(st));
  if (topUp_) {
    topUp(maxDownloaded_);
    // The sources once the file is whole, once.
    if (s.phase == TransferPhase::Seeding && !sourcesTraced_) {
      sourcesTraced_ = true;
      trace("sources: " + sourcesLine());
    }
  }
  s.uploadedBytes = maxUploaded_;
  s.downloadedBytes = maxDownloaded_;
  s.uploadRate = st.upload_payload_rate;
  s.downloadRate = s.phase == TransferPhase::Seeding ? 0 : st.download_payload_rate;
  s.totalBytes = st.total_wanted;
  s.remainingBytes = st.total_wanted - st.total_wanted_done;
  s.peers = st.num_peers;
  s.seeds = st.num_seeds;
  s.fileName = target_;
  s.lastError = lastError_;
  return s;
}

} // namespace mirel
