#include "TcpRoundTrips.h"

namespace mirel {

// Windows keeps a connection's round trips (GetPerTcpConnectionEStats) only
// once collection was switched on for it, which takes an administrator; the
// socket's own SIO_TCP_INFO needs the socket, which libtorrent does not hand
// out. So nothing is read here, and the engine keeps its fixed limit.
struct TcpRoundTrips::Source {};

TcpRoundTrips::TcpRoundTrips() = default;
TcpRoundTrips::~TcpRoundTrips() = default;

bool TcpRoundTrips::available() const {
  return false;
}

std::vector<TcpRoundTrip> TcpRoundTrips::read() {
  return {};
}

void TcpRoundTrips::pace(const TcpRoundTrip &, std::int64_t) {}

} // namespace mirel
