/*
 * Reads the kernel's round trip and acknowledged bytes for each established TCP connection through
 * a sock_diag netlink dump, done once for IPv4 and once for IPv6, and sets the kernel's pacing
 * rate on sockets that belong to this process. The constructor opens the netlink socket with a
 * receive timeout. read() sends one dump request per family and turns the replies into
 * TcpRoundTrip records. pace() maps a record's inode to a descriptor found under /proc/self/fd,
 * checks that the descriptor still has the same endpoints, and remembers the rate it set.
 */
#include "TcpRoundTrips.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <limits>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace mirel {

namespace {

// The kernel's TCP_ESTABLISHED, as ss and inet_diag know the states.
constexpr unsigned TcpEstablished = 1;
// A dump that does not end within this many reads is cut short; each read
// waits at most ReadTimeoutMs.
constexpr int MaxReads = 256;
constexpr int ReadTimeoutMs = 200;
// The tcp_info up to tcpi_bytes_acked (Linux 4.1): a shorter one is of no use.
constexpr std::size_t NeededInfo = offsetof(tcp_info, tcpi_bytes_acked) + sizeof(__u64);

// Turns the kernel's address words and network-order port into a TcpEndpoint; the port is
// converted to host order.
TcpEndpoint endpointOf(int family, const __be32 *words, __be16 port) {
  TcpEndpoint e;
  e.port = ntohs(port);
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(words);
  static constexpr std::uint8_t V4Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (family == AF_INET) {
    std::memcpy(e.address.data(), bytes, 4);
  } else if (std::memcmp(bytes, V4Mapped, sizeof V4Mapped) == 0) {
    std::memcpy(e.address.data(), bytes + 12, 4);
  } else {
    e.v6 = true;
    std::memcpy(e.address.data(), bytes, 16);
  }
  return e;
}

} // namespace

// A NETLINK_SOCK_DIAG socket, as ss uses; it sees the connections of the
// process's network namespace and needs no privilege to read them.
struct TcpRoundTrips::Source {
  int fd = -1;
  // Numbers each dump request, so that replies left over from an earlier dump that was cut short
  // can be told apart.
  std::uint32_t sequence = 0;
  // This process's sockets by inode (from /proc/self/fd), and the pacing
  // last set on each.
  std::map<std::uint64_t, int> sockets;
  std::map<std::uint64_t, std::int64_t> paced;
  ~Source() {
    if (fd >= 0)
      ::close(fd);
  }
  void dump(int family, std::vector<TcpRoundTrip> &out);
  void findSockets();
};

TcpRoundTrips::TcpRoundTrips() : source_(std::make_unique<Source>()) {
  // If this fails, fd stays negative: available() is false and read() returns nothing.
  source_->fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (source_->fd >= 0) {
    // Gives each recv in dump a limit of ReadTimeoutMs instead of blocking forever; 200 ms is
    // written as {0, 200000} microseconds.
    timeval timeout{0, ReadTimeoutMs * 1000};
    ::setsockopt(source_->fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
}

TcpRoundTrips::~TcpRoundTrips() = default;

bool TcpRoundTrips::available() const {
  return source_->fd >= 0;
}

std::vector<TcpRoundTrip> TcpRoundTrips::read() {
  std::vector<TcpRoundTrip> out;
  if (source_->fd < 0)
    return out;
  source_->dump(AF_INET, out);
  source_->dump(AF_INET6, out);
  return out;
}

void TcpRoundTrips::Source::dump(int family, std::vector<TcpRoundTrip> &out) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.header.nlmsg_seq = ++sequence;
  ask.request.sdiag_family = static_cast<__u8>(family);
  ask.request.sdiag_protocol = IPPROTO_TCP;
  // idiag_states is a bit mask indexed by state, so 1 << 1 asks for established connections only.
  ask.request.idiag_states = 1u << TcpEstablished;
  // Bit n-1 of idiag_ext requests attribute n; this asks for the tcp_info attribute that carries
  // the round trips.
  ask.request.idiag_ext = 1u << (INET_DIAG_INFO - 1);
  // A zeroed sockaddr_nl has port 0, which addresses the kernel.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<const sockaddr *>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof ask))
    return;

  // Aligned so that each nlmsghdr can be read in place. A dump spans several datagrams, and each
  // one is parsed in full before the next recv.
  alignas(nlmsghdr) std::array<char, 32 * 1024> buffer;
  for (int reads = 0; reads < MaxReads; ++reads) {
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got <= 0)
      return; // a time-out or an error: what was read so far
    int left = static_cast<int>(got);
    for (auto *h = reinterpret_cast<nlmsghdr *>(buffer.data()); NLMSG_OK(h, left);
         h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_seq != ask.header.nlmsg_seq)
        continue; // the end of an earlier dump cut short
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR)
        return;
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        continue;
      const auto *msg = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
      // The attributes follow the fixed inet_diag_msg; their length is whatever the message header
      // counts beyond it.
      int attributesLeft = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *msg));
      for (auto *a = reinterpret_cast<rtattr *>(const_cast<inet_diag_msg *>(msg) + 1);
           RTA_OK(a, attributesLeft); a = RTA_NEXT(a, attributesLeft)) {
        if (a->rta_type != INET_DIAG_INFO || RTA_PAYLOAD(a) < NeededInfo)
          continue;
        tcp_info info{};
        // Copies at most this build's tcp_info, and fields the kernel did not send stay zero.
        std::memcpy(&info, RTA_DATA(a), std::min<std::size_t>(RTA_PAYLOAD(a), sizeof info));
        TcpRoundTrip trip;
        trip.local = endpointOf(msg->idiag_family, msg->id.idiag_src, msg->id.idiag_sport);
        trip.remote = endpointOf(msg->idiag_family, msg->id.idiag_dst, msg->id.idiag_dport);
        // tcpi_rtt and tcpi_min_rtt are in microseconds, so 12500 becomes 12.5 ms.
        trip.rttMs = info.tcpi_rtt / 1000.0;
        trip.minRttMs = info.tcpi_min_rtt / 1000.0;
        trip.ackedBytes = info.tcpi_bytes_acked;
        trip.inode = msg->idiag_inode;
        out.push_back(trip);
      }
    }
  }
}

// Rebuilds the map from inode to descriptor out of the links under /proc/self/fd. Socket links
// read like socket:[inode]; any other entry fails readlink or sscanf and is skipped.
void TcpRoundTrips::Source::findSockets() {
  sockets.clear();
  const std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir("/proc/self/fd"), &::closedir);
  if (!dir)
    return;
  while (const dirent *entry = ::readdir(dir.get())) {
    const std::string path = std::string("/proc/self/fd/") + entry->d_name;
    char link[64];
    // Keeps one byte free for the terminating zero written below.
    const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
    if (n <= 0)
      continue;
    link[n] = 0;
    unsigned long long inode = 0;
    if (std::sscanf(link, "socket:[%llu]", &inode) == 1)
      sockets[inode] = std::atoi(entry->d_name);
  }
}

namespace {

// The socket's own endpoints are still those of the connection: its number
// may have been closed and reused since it was found.
bool sameConnection(int fd, const TcpRoundTrip &c) {
  // Turns a sockaddr into the same TcpEndpoint form that endpointOf gives the netlink records, so
  // the two compare directly; any family other than AF_INET is read as IPv6.
  const auto endpoint = [](const sockaddr_storage &a) {
    if (a.ss_family == AF_INET) {
      const auto &v4 = reinterpret_cast<const sockaddr_in &>(a);
      return endpointOf(AF_INET, reinterpret_cast<const __be32 *>(&v4.sin_addr), v4.sin_port);
    }
    const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(a);
    return endpointOf(AF_INET6, reinterpret_cast<const __be32 *>(&v6.sin6_addr), v6.sin6_port);
  };
  sockaddr_storage local{};
  sockaddr_storage remote{};
  socklen_t localSize = sizeof local;
  socklen_t remoteSize = sizeof remote;
  // Both calls must succeed, so a descriptor now used by an unconnected socket fails getpeername
  // and is not paced.
  return ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localSize) == 0 &&
         ::getpeername(fd, reinterpret_cast<sockaddr *>(&remote), &remoteSize) == 0 &&
         endpoint(local) == c.local && endpoint(remote) == c.remote;
}

} // namespace

void TcpRoundTrips::pace(const TcpRoundTrip &connection, std::int64_t bytesPerSecond) {
  Source &s = *source_;
  // Without an inode, the socket cannot be found among this process's descriptors.
  if (connection.inode == 0)
    return;
  // Asking for the same rate again is skipped, so a steady limit costs no system call.
  if (auto it = s.paced.find(connection.inode); it != s.paced.end() && it->second == bytesPerSecond)
    return;
  auto it = s.sockets.find(connection.inode);
  if (it == s.sockets.end()) {
    // Only an unknown inode causes /proc/self/fd to be read again, so the scan happens when new
    // connections appear rather than on every call.
    s.findSockets();
    // Forget what was set on sockets that are gone.
    std::erase_if(s.paced, [&s](const auto &p) { return !s.sockets.count(p.first); });
    it = s.sockets.find(connection.inode);
    if (it == s.sockets.end())
      return;
  }
  if (!sameConnection(it->second, connection))
    return;
  // Fits the rate into the option's 32 bits: 0 or a negative rate becomes 1, and 5,000,000,000
  // becomes 4294967294.
  const auto rate = static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(bytesPerSecond, 1, std::numeric_limits<std::uint32_t>::max() - 1));
  // Only a successful call is remembered, so a rate that was refused is tried again on the next
  // call.
  if (::setsockopt(it->second, SOL_SOCKET, SO_MAX_PACING_RATE, &rate, sizeof rate) == 0)
    s.paced[connection.inode] = bytesPerSecond;
}

} // namespace mirel
