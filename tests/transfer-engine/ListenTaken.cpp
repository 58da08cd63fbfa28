// Preloaded into an engine under test: listen() on the IPv4 port that
// MIREL_TEST_LISTEN_TAKEN names fails as if another program had started
// listening there between our bind and our listen.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

extern "C" int listen(int fd, int backlog) {
  using ListenFn = int (*)(int, int);
  static const auto real = reinterpret_cast<ListenFn>(dlsym(RTLD_NEXT, "listen"));
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  const char *taken = std::getenv("MIREL_TEST_LISTEN_TAKEN");
  if (taken && getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &size) == 0 &&
      bound.ss_family == AF_INET &&
      ntohs(reinterpret_cast<sockaddr_in *>(&bound)->sin_port) == std::atoi(taken)) {
    errno = EADDRINUSE;
    return -1;
  }
  return real(fd, backlog);
}
