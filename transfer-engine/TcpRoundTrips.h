#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <memory>
#include <vector>

namespace mirel {

// An address and port as plain bytes (an IPv4 address mapped into IPv6 is
// given as IPv4), so this unit needs no socket library's headers (they clash
// with the kernel's).
struct TcpEndpoint {
  bool v6 = false;
  // Network order; an IPv4 address in the first four bytes.
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;
  auto operator<=>(const TcpEndpoint &) const = default;
};

// What the kernel measured of one established TCP connection of this host.
struct TcpRoundTrip {
  TcpEndpoint local;
  TcpEndpoint remote;
  // The smoothed round trip and the least one seen, in milliseconds.
  double rttMs = 0;
  double minRttMs = 0;
  // Bytes the peer acknowledged since the connection opened.
  std::uint64_t ackedBytes = 0;
  // The system's name for the socket, 0 when none.
  std::uint64_t inode = 0;
};

// The round trips the system measures of the established TCP connections
// of this host (of its network namespace), for the engine's own sockets to
// be found among them by their endpoints. Where the system does not give
// them to an unprivileged process, read() returns nothing.
class TcpRoundTrips {
public:
  TcpRoundTrips();
  ~TcpRoundTrips();
  TcpRoundTrips(const TcpRoundTrips &) = delete;
  TcpRoundTrips &operator=(const TcpRoundTrips &) = delete;

  // False when nothing will ever be read here.
  bool available() const;
  std::vector<TcpRoundTrip> read();
  // Spreads what this process sends on the connection over time at no more
  // than bytesPerSecond (the kernel's pacing), instead of the bursts
  // libtorrent's rate limiter releases. Does nothing when the connection is
  // not one of this process's sockets, or where the system cannot.
  void pace(const TcpRoundTrip &connection, std::int64_t bytesPerSecond);

private:
  struct Source;
  std::unique_ptr<Source> source_;
};

} // namespace mirel
