/*
 * Runs a local BitTorrent swarm for tests. Helpers write random content, make metainfo with
 * mktorrent, compute an info hash from the raw bencoded info value, and send plain HTTP requests
 * to a tracker. Tracker starts opentracker limited to a whitelist of info hashes and waits until
 * it answers for the first one; seeders and leechers read its scrape reply. Peer launches one of
 * four command-line clients on a free port. Each client is set to run a script that touches a
 * marker file once its data is complete: completed polls that marker, and finished waits for the
 * process to exit.
 */
#include "swarm.h"

#include "freeport.h"
#include "sandbox.h"
#include "waitfor.h"

#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <random>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mirel::test {

namespace fs = std::filesystem;

namespace {

// Index just past the bencoded value that starts at pos.
std::size_t skipValue(const std::string &b, std::size_t pos, int depth = 0) {
  // Running off the end, or nesting deeper than 64, throws, so malformed input fails instead of
  // recursing without limit.
  if (pos >= b.size() || depth > 64)
    throw std::runtime_error("bad bencode");
  char c = b[pos];
  if (c == 'i') {
    // An integer runs to the next 'e', e.g. "i42e" at 0 returns 4.
    auto end = b.find('e', pos);
    if (end == std::string::npos)
      throw std::runtime_error("bad bencode integer");
    return end + 1;
  }
  // Lists and dictionaries are walked one value at a time. Dictionary keys are ordinary strings,
  // so one loop covers both kinds.
  if (c == 'l' || c == 'd') {
    ++pos;
    while (pos < b.size() && b[pos] != 'e')
      pos = skipValue(b, pos, depth + 1);
    if (pos >= b.size())
      throw std::runtime_error("bad bencode list");
    return pos + 1;
  }
  // Anything else is read as "<len>:<bytes>", e.g. "4:spam" at 0 gives colon 1, len 4 and result
  // 6. stoul throws if no number comes before the colon.
  auto colon = b.find(':', pos);
  if (colon == std::string::npos)
    throw std::runtime_error("bad bencode string");
  std::size_t len = std::stoul(b.substr(pos, colon - pos));
  if (colon + 1 + len > b.size())
    throw std::runtime_error("bad bencode string length");
  return colon + 1 + len;
}

std::string urlEncode(const std::string &bytes) {
  // Every byte, letters included, becomes %XX, so a binary info hash passes through a query string
  // unchanged, e.g. byte 0x1f becomes "%1F".
  static const char *hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::string fromHex(const std::string &hex) {
  std::string out;
  // Turns each pair of hex digits into one byte; a trailing odd digit is ignored, e.g. "abc" gives
  // the single byte 0xab.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The integer after "<key>i" in the scrape reply, or -1.
int scrapeField(const std::string &reply, const std::string &key) {
  // A bencode key followed by the integer's 'i', e.g. "complete" gives "8:completei". atoi then
  // reads the digits up to the 'e'. The first match in the reply wins.
  std::string marker = std::to_string(key.size()) + ":" + key + "i";
  auto pos = reply.find(marker);
  if (pos == std::string::npos)
    return -1;
  return std::atoi(reply.c_str() + pos + marker.size());
}

int runQuiet(const std::vector<std::string> &argv) {
  ChildProcess child(argv);
  // Allows up to a minute for the child to exit. stop then yields the wait status, which becomes
  // the exit code, or -1 if a signal ended the child.
  waitFor([&] { return !child.running(); }, std::chrono::seconds(60));
  int status = child.stop();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

void writeRandomFile(const std::string &path, std::size_t size, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Fills 64 KiB blocks of 8192 words from the generator and writes exactly size bytes in total.
  // The same seed gives the same words; their byte order follows the host.
  std::vector<std::uint64_t> block(8192);
  std::size_t left = size;
  while (left > 0) {
    for (auto &w : block)
      w = rng();
    // e.g. size 70000 writes 65536 bytes first, then 4464 bytes from a fresh block.
    std::size_t n = std::min(left, block.size() * sizeof(std::uint64_t));
    out.write(reinterpret_cast<const char *>(block.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

void makeTorrent(const std::string &contentPath, const std::string &announceUrl,
                 const std::string &torrentPath, int pieceExp) {
  // Removing the old file first means the exists check below cannot pass on a stale file.
  fs::remove(torrentPath);
  // mktorrent's -l takes the piece length as a power of two, e.g. pieceExp 18 gives 256 KiB
  // pieces.
  int rc = runQuiet({"mktorrent", "-a", announceUrl, "-l", std::to_string(pieceExp), "-o",
                     torrentPath, contentPath});
  if (rc != 0 || !fs::exists(torrentPath))
    throw std::runtime_error("mktorrent failed for " + contentPath);
}

std::string infoHashHex(const std::string &torrentPath) {
  std::string b = readFile(torrentPath);
  if (b.empty() || b[0] != 'd')
    throw std::runtime_error("not a metainfo file: " + torrentPath);
  // Walks the key/value pairs of the top-level dictionary, starting just past its 'd'.
  std::size_t pos = 1;
  while (pos < b.size() && b[pos] != 'e') {
    std::size_t keyEnd = skipValue(b, pos);
    // The key is the string's bytes after its colon, up to keyEnd.
    std::string key = b.substr(b.find(':', pos) + 1, keyEnd - b.find(':', pos) - 1);
    std::size_t valueEnd = skipValue(b, keyEnd);
    if (key == "info") {
      unsigned char digest[SHA_DIGEST_LENGTH];
      // Hashes the info value's exact bytes as they appear in the file; re-encoding them could
      // change the bytes and so the hash.
      SHA1(reinterpret_cast<const unsigned char *>(b.data() + keyEnd), valueEnd - keyEnd, digest);
      char hex[2 * SHA_DIGEST_LENGTH + 1];
      // Each snprintf writes two hex digits and a null, which the next call overwrites. The last
      // null ends the string.
      for (int i = 0; i < SHA_DIGEST_LENGTH; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
      return hex;
    }
    pos = valueEnd;
  }
  throw std::runtime_error("no info dictionary in " + torrentPath);
}

std::string httpGet(int port, const std::string &target) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return {};
  // Two-second send and receive timeouts keep a silent server from blocking the test.
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
    // HTTP/1.0 with Connection: close has the server end its reply by closing, so reading until
    // recv returns 0 gets all of it.
    std::string request =
        "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buf[4096];
      ssize_t n;
      while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
        reply.append(buf, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  auto body = reply.find("\r\n\r\n");
  // Returns only the body after the blank header line. Any failure gives an empty string, which
  // the callers then treat as no answer.
  return body == std::string::npos ? std::string() : reply.substr(body + 4);
}

Tracker::Tracker(const std::vector<std::string> &infoHashes, int port) {
  // Not under TMPDIR: a test's own temporary folder may be closed to others.
  std::string pattern = "/tmp/mirel-tracker-XXXXXX";
  // mkdtemp replaces the XXXXXX inside the string's own buffer, so pattern then holds the real
  // folder name.
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make the tracker folder");
  folder_ = pattern;
  // mkdtemp makes the folder owner-only; these modes let other users read the folder and the
  // whitelist.
  chmod(folder_.c_str(), 0755);
  fs::path whitelist = folder_ / "whitelist";
  {
    // The stream closes at the end of this block, so the whitelist is complete on disk before
    // opentracker starts.
    std::ofstream out(whitelist);
    for (const auto &h : infoHashes)
      out << h << "\n";
  }
  chmod(whitelist.c_str(), 0644);

  // The same port number goes to both -p and -P.
  port_ = port > 0 ? port : freePort();
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"opentracker", "-i", "127.0.0.1", "-p", std::to_string(port_), "-P",
                               std::to_string(port_), "-w", whitelist.string()},
      (folder_ / "opentracker.log").string(), folder_.string());
  // It reads the whitelist a moment after it starts listening.
  bool ready = infoHashes.empty()
                   ? waitFor([&] { return portAccepts(port_); }, std::chrono::seconds(10))
                   : waitFor([&] { return accepts(infoHashes.front()); }, std::chrono::seconds(10),
                             std::chrono::milliseconds(100));
  if (!ready)
    throw std::runtime_error("opentracker did not come up on port " + std::to_string(port_));
}

Tracker::~Tracker() {
  // The child is stopped before its folder is removed, so its log and whitelist stay in place
  // while it runs.
  process_.reset();
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

std::string Tracker::announceUrl(int port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/announce";
}

std::string Tracker::announceUrl() const {
  return announceUrl(port_);
}

bool Tracker::accepts(const std::string &infoHash) const {
  // A probe that leaves no trace: "left" 0 and port 1, then "stopped".
  std::string query = "info_hash=" + urlEncode(fromHex(infoHash)) +
                      "&peer_id=-MT0001-readinessprb&port=1&uploaded=0&downloaded=0&left=0"
                      "&compact=1";
  std::string reply = httpGet(port_, "/announce?" + query);
  // A usable reply has a peers key and no failure reason. Anything else, an empty reply included,
  // counts as not ready yet.
  bool ok = reply.find("5:peers") != std::string::npos &&
            reply.find("failure reason") == std::string::npos;
  if (ok)
    httpGet(port_, "/announce?" + query + "&event=stopped");
  return ok;
}

int Tracker::seeders(const std::string &infoHash) const {
  // Gives -1 when the reply is empty or has no such field.
  return scrapeField(httpGet(port_, "/scrape?info_hash=" + urlEncode(fromHex(infoHash))),
                     "complete");
}

int Tracker::leechers(const std::string &infoHash) const {
  return scrapeField(httpGet(port_, "/scrape?info_hash=" + urlEncode(fromHex(infoHash))),
                     "incomplete");
}

const char *peerClientName(PeerClient client) {
  switch (client) {
  case PeerClient::Aria2:
    return "aria2c";
  case PeerClient::Transmission:
    return "transmission-cli";
  case PeerClient::Rtorrent:
    return "rtorrent";
  case PeerClient::Ctorrent:
    return "ctorrent";
  }
  // Reached only for a value that is not one of the four enumerators.
  return "?";
}

Peer::Peer(PeerClient client, const std::string &torrentPath, const std::string &folder,
           bool seedOnly, const std::string &logPath, int uploadLimitKiB,
           const std::string &address, bool unverified) {
  // One port is chosen here and passed to whichever client runs.
  port_ = freePort();
  // Each client runs this once the data is complete and checked. It lives
  // beside the folder, which keeps only what the client puts there.
  const fs::path data = fs::path(folder).lexically_normal();
  // The control folder is named after the data folder with ".peer" added, e.g. folder "/x/data"
  // gives "/x/data.peer".
  const fs::path control =
      data.parent_path() /
      ((data.has_filename() ? data.filename() : data.parent_path().filename()).string() + ".peer");
  fs::create_directories(control);
  doneMarker_ = control / "complete";
  const std::string onComplete = (control / "complete.sh").string();
  {
    std::ofstream script(onComplete);
    // The script only touches doneMarker_, and completed checks for that file.
    script << "#!/bin/sh\ntouch '" << doneMarker_.string() << "'\n";
  }
  chmod(onComplete.c_str(), 0755);
  // rtorrent and ctorrent always receive a bind address, so an empty address is rejected before
  // anything is started.
  if ((client == PeerClient::Rtorrent || client == PeerClient::Ctorrent) && address.empty())
    throw std::invalid_argument(std::string(peerClientName(client)) + " needs an address");
  std::vector<std::string> argv;
  if (client == PeerClient::Rtorrent) {
    // Headless: a daemon in the foreground, told everything by its rc file.
    const fs::path session = control / "session";
    fs::create_directories(session);
    const std::string rc = (control / "rtorrent.rc").string();
    // The port range is a single port, so rtorrent uses the chosen one. event.download.finished
    // runs the completion script once the data is done and checked.
    std::ofstream(rc) << "directory.default.set = \"" << folder << "\"\n"
                      << "session.path.set = \"" << session.string() << "\"\n"
                      << "network.port_range.set = " << port_ << "-" << port_ << "\n"
                      << "network.port_random.set = no\n"
                      << "network.bind_address.set = " << address << "\n"
                      << "network.local_address.set = " << address << "\n"
                      << "dht.mode.set = disable\n"
                      << "protocol.pex.set = no\n"
                      << "trackers.use_udp.set = no\n"
                      << "pieces.hash.on_completion.set = yes\n"
                      << "throttle.global_up.max_rate.set_kb = " << uploadLimitKiB << "\n"
                      << "method.set_key = event.download.finished,mirel_done,"
                         "\"execute.nothrow="
                      << onComplete << "\"\n"
                      << "system.daemon.set = true\n";
    // -n skips the user's default rc file, and -o import=rc loads the one written above.
    argv = {"rtorrent", "-n", "-o", "import=" + rc, torrentPath};
  } else if (client == PeerClient::Ctorrent) {
    // It listens on its own address: one that finds itself in the tracker's
    // peer list under the address of another may stop trying.
    // It saves into its working folder (the one given), its piece map beside
    // the completion command rather than beside the metainfo others share.
    argv = {"ctorrent",
            "-i",
            address,
            "-I",
            address,
            "-p",
            std::to_string(port_),
            "-b",
            (control / "bitfield").string(),
            "-e",
            "1",
            "-X",
            onComplete};
    // The limit is added only when it is positive; otherwise ctorrent uses its own default.
    if (uploadLimitKiB > 0)
      argv.insert(argv.end(), {"-U", std::to_string(uploadLimitKiB)});
    argv.push_back(torrentPath);
  } else if (client == PeerClient::Aria2) {
    // --stop-with-process makes aria2c exit when this test process ends.
    argv = {"aria2c",
            "--dir=" + folder,
            "--listen-port=" + std::to_string(port_),
            "--bt-enable-lpd=false",
            "--enable-dht=false",
            "--enable-dht6=false",
            "--enable-peer-exchange=false",
            unverified ? "--check-integrity=false" : "--check-integrity=true",
            "--file-allocation=none",
            "--summary-interval=0",
            "--console-log-level=notice",
            "--bt-tracker-interval=5",
            "--on-bt-download-complete=" + onComplete,
            "--stop-with-process=" + std::to_string(getpid())};
    if (!address.empty())
      argv.push_back("--interface=" + address);
    // A seeder stays until stopped; a leecher ends once the data is complete.
    argv.push_back(seedOnly ? "--seed-ratio=0.0" : "--seed-time=0");
    // Lets aria2c seed data it has not hashed, which pairs with the integrity check being turned
    // off above.
    if (unverified)
      argv.push_back("--bt-seed-unverified=true");
    if (uploadLimitKiB > 0)
      argv.push_back("--max-overall-upload-limit=" + std::to_string(uploadLimitKiB) + "K");
    argv.push_back(torrentPath);
  } else {
    // Its configuration folder turns off everything but the tracker.
    fs::path config = fs::path(folder) / ".transmission";
    fs::create_directories(config);
    // Written into the folder given to -g, so transmission-cli reads these settings and not the
    // user's.
    std::ofstream(config / "settings.json")
        << "{\"dht-enabled\": false, \"lpd-enabled\": false, \"pex-enabled\": false,"
           " \"port-forwarding-enabled\": false, \"ratio-limit-enabled\": false,"
        << (address.empty() ? "" : " \"bind-address-ipv4\": \"" + address + "\",")
        << " \"idle-seeding-limit-enabled\": false}\n";
    // -g is the configuration folder written above, -w the download folder, and -f the script run
    // on completion.
    argv = {"transmission-cli",
            "-g",
            config.string(),
            "-w",
            folder,
            "-p",
            std::to_string(port_),
            "-M",
            "-U",
            "-D",
            "-f",
            onComplete,
            torrentPath};
  }
  process_ = std::make_unique<ChildProcess>(argv, logPath, folder);
}

bool Peer::completed() const {
  std::error_code ec;
  // The error_code overload makes a path that cannot be checked count as not complete instead of
  // throwing.
  return fs::exists(doneMarker_, ec);
}

bool Peer::finished() {
  // Returns false while the client runs. Once it has exited, stop collects its status, and only a
  // normal exit with code 0 counts as finished.
  if (process_->running())
    return false;
  int status = process_->stop();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace mirel::test
