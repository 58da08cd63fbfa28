#pragma once

#include "childprocess.h"
#include "sandbox.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mirel::test {

struct NginxOptions {
  // Listen on [::1] as well, and hand out URLs with that address.
  bool ipv6 = false;
  // Listen on this loopback address as well (127.0.0.2, ...), and hand out
  // URLs with it: the server is then told apart from peers on 127.0.0.1.
  std::string host;
  // Speak https with this certificate and key (PEM files).
  std::string tlsCertificate;
  std::string tlsKey;
  // Lines added inside the server block (locations, redirects).
  std::string serverLines;
  // A port fixed in advance (a build's own server URL), else a free one.
  int port = 0;
};

// One request in nginx's access log.
struct ServedRequest {
  std::string path; // "/name"
  int status = 0;
  std::uint64_t bodyBytes = 0;
};

// nginx serving a folder on 127.0.0.1, on a port of its own, as one process
// (no workers, so no change of user) that is stopped by process id.
class NginxServer {
public:
  explicit NginxServer(const std::string &root, const NginxOptions &options = {});
  int port() const { return port_; }
  // "http://127.0.0.1:<port>/" + path (a leading "/" of path is dropped);
  // https when the server speaks it, [::1] or the other host when it listens
  // there.
  std::string url(const std::string &path = {}) const;
  // The access log so far: one "combined" line per request served.
  std::string accessLog() const;
  // The GET requests for path ("/name") in the log, in their order.
  std::vector<ServedRequest> requests(const std::string &path) const;

private:
  Sandbox dir_; // configuration, logs and temporary files
  int port_ = 0;
  std::string origin_; // "http://127.0.0.1:<port>/" or the like
  std::unique_ptr<ChildProcess> process_;
};

// A self-signed certificate for 127.0.0.1 made with openssl in folder:
// certificate() is also the CA file that trusts it.
class TestCertificate {
public:
  explicit TestCertificate(const std::string &folder);
  const std::string &certificate() const { return certificate_; }
  const std::string &key() const { return key_; }

private:
  std::string certificate_, key_;
};

// tests/net/faultserver.py on 127.0.0.1: an HTTP server with endpoints that
// fail in the ways real servers do (see the script for the list).
class FaultServer {
public:
  FaultServer();
  int port() const { return port_; }
  std::string url(const std::string &path = {}) const;

private:
  Sandbox dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

// A listening socket on 127.0.0.1 whose backlog is full: a connect to it is
// neither accepted nor refused, like a server that never answers.
class BlackholeListener {
public:
  BlackholeListener();
  ~BlackholeListener();
  BlackholeListener(const BlackholeListener &) = delete;
  BlackholeListener &operator=(const BlackholeListener &) = delete;
  int port() const { return port_; }
  std::string url(const std::string &path = {}) const;

private:
  int listener_ = -1;
  std::vector<int> fillers_;
  int port_ = 0;
};

// A listening socket on 127.0.0.1 that takes every connection (the kernel
// completes the handshake) and never reads or answers: a server that has
// accepted a request and went silent.
class SilentListener {
public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener &) = delete;
  SilentListener &operator=(const SilentListener &) = delete;
  int port() const { return port_; }
  std::string url(const std::string &path = {}) const;

private:
  int listener_ = -1;
  int port_ = 0;
};

} // namespace mirel::test
