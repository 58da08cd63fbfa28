/*
 * Starts local endpoints for network tests: nginx serving a folder, a Python fault server, and two
 * raw sockets that act like servers that never accept or never answer. Both child-process servers
 * go through startOnFreePort, which builds the command for a chosen port, launches it and waits
 * until the port accepts or the child exits. Each class keeps its port and builds URLs by joining
 * a path onto its origin after dropping a leading slash. TestCertificate runs openssl once to give
 * nginx a self-signed certificate for the loopback addresses.
 */
#include "httpservers.h"

#include "freeport.h"
#include "waitfor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace mirel::test {

namespace {

std::string joinUrl(int port, const std::string &path) {
  std::string p = !path.empty() && path.front() == '/' ? path.substr(1) : path;
  return "http://127.0.0.1:" + std::to_string(port) + "/" + p;
}

// Starts the server that makeArgv describes on a free port; tries again on
// another port when the first one was taken in the meantime.
template <typename MakeArgv>
std::unique_ptr<ChildProcess> startOnFreePort(int &port, const std::string &log, MakeArgv makeArgv,
                                              const std::string &what, int fixedPort = 0) {
  // A fixed port gets one try, because a retry would reuse the same number. A free port gets three
  // tries with a newly picked number each time, because another process may bind it between
  // freePort and the child's listen.
  for (int attempt = 0; attempt < (fixedPort > 0 ? 1 : 3); ++attempt) {
    port = fixedPort > 0 ? fixedPort : freePort();
    auto process = std::make_unique<ChildProcess>(makeArgv(port), log);
    // Waiting ends as soon as the port accepts or the child exits. The running check afterwards
    // tells a real start apart from a child that died.
    if (waitFor([&] { return portAccepts(port) || !process->running(); },
                std::chrono::seconds(10)) &&
        process->running())
      return process;
  }
  throw std::runtime_error(what + " did not start; see " + log + ":\n" + readFile(log));
}

} // namespace

NginxServer::NginxServer(const std::string &root, const NginxOptions &options) {
  const std::string dir = dir_.path().string();
  const bool tls = !options.tlsCertificate.empty();
  // Called once per attempt, so the configuration is rewritten with that attempt's port before
  // nginx reads it.
  auto makeArgv = [&](int port) {
    std::ofstream conf(dir_.file("nginx.conf"), std::ios::trunc);
    const std::string ssl = tls ? " ssl" : "";
    // Runs as one foreground process, and its pid file, logs and temp paths all lie inside the
    // sandbox folder.
    conf << "daemon off;\n"
            "master_process off;\n"
            "pid "
         << dir << "/nginx.pid;\n"
         << "error_log " << dir << "/error.log warn;\n"
         << "events { worker_connections 256; }\n"
            "http {\n"
            "  access_log "
         << dir
         << "/access.log;\n"
            "  default_type application/octet-stream;\n"
            "  sendfile on;\n"
            "  client_body_temp_path "
         << dir << "/client_temp;\n"
         << "  proxy_temp_path " << dir << "/proxy_temp;\n"
         << "  fastcgi_temp_path " << dir << "/fastcgi_temp;\n"
         << "  uwsgi_temp_path " << dir << "/uwsgi_temp;\n"
         << "  scgi_temp_path " << dir << "/scgi_temp;\n"
         << "  server {\n"
            "    listen 127.0.0.1:"
         << port << ssl << ";\n";
    // Extra listen lines reuse the same port and ssl flag, so every address speaks the same
    // protocol.
    if (options.ipv6)
      conf << "    listen [::1]:" << port << ssl << ";\n";
    if (!options.host.empty())
      conf << "    listen " << options.host << ":" << port << ssl << ";\n";
    if (tls)
      conf << "    ssl_certificate " << options.tlsCertificate << ";\n"
           << "    ssl_certificate_key " << options.tlsKey << ";\n";
    conf << "    root " << root << ";\n"
         << options.serverLines << "\n"
         << "  }\n"
            "}\n";
    conf.close();
    // -p sets the prefix and -e the error log nginx opens before reading the configuration, so
    // that log is also kept in the sandbox.
    return std::vector<std::string>{
        "nginx", "-p", dir + "/", "-e", dir + "/error.log", "-c", dir + "/nginx.conf"};
  };
  process_ = startOnFreePort(port_, dir_.file("nginx.out"), makeArgv, "nginx", options.port);
  // When both ipv6 and host are set, ipv6 wins and the URL uses [::1].
  const std::string host =
      options.ipv6 ? "[::1]" : (options.host.empty() ? "127.0.0.1" : options.host);
  origin_ = std::string(tls ? "https" : "http") + "://" + host + ":" + std::to_string(port_) + "/";
}

std::string NginxServer::url(const std::string &path) const {
  return origin_ + (!path.empty() && path.front() == '/' ? path.substr(1) : path);
}

TestCertificate::TestCertificate(const std::string &folder)
    : certificate_(folder + "/cert.pem"), key_(folder + "/key.pem") {
  const std::string log = folder + "/openssl.log";
  ChildProcess openssl({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,IP:::1",
                        "-keyout", key_, "-out", certificate_},
                       log);
  waitFor([&] { return !openssl.running(); }, std::chrono::seconds(30));
  // The wait's result is not checked; the status from stop decides success.
  const int status = openssl.stop();
  if (status != 0 || readFile(certificate_).empty())
    throw std::runtime_error("openssl made no certificate; see " + log + ":\n" + readFile(log));
}

std::string NginxServer::accessLog() const {
  return readFile(dir_.file("access.log"));
}

std::vector<ServedRequest> NginxServer::requests(const std::string &path) const {
  // "combined": ... "GET /name HTTP/1.1" status body_bytes_sent "referer" "agent"
  std::vector<ServedRequest> found;
  std::istringstream log(accessLog());
  // Matches only GETs for exactly this path followed by " HTTP/", so "/a" does not match a request
  // for "/ab".
  const std::string request = "\"GET " + path + " HTTP/";
  for (std::string line; std::getline(log, line);) {
    const auto at = line.find(request);
    if (at == std::string::npos)
      continue;
    // This is the quote that closes the request field. For a line like ..."GET /a HTTP/1.1" 200
    // 1024 "-" ..., the text after it gives status 200 and bodyBytes 1024.
    const auto close = line.find("\" ", at + request.size());
    if (close == std::string::npos)
      continue;
    ServedRequest served;
    served.path = path;
    std::istringstream fields(line.substr(close + 2));
    // Lines whose fields do not read as two numbers are skipped.
    if (fields >> served.status >> served.bodyBytes)
      found.push_back(served);
  }
  return found;
}

FaultServer::FaultServer() {
  // The script path comes from the MIREL_SOURCE_DIR macro. -u turns off Python's output buffering,
  // so the log stays current.
  const std::string script = std::string(MIREL_SOURCE_DIR) + "/tests/net/faultserver.py";
  auto makeArgv = [&](int port) {
    return std::vector<std::string>{"python3", "-u", script, std::to_string(port)};
  };
  process_ = startOnFreePort(port_, dir_.file("faultserver.log"), makeArgv, "faultserver.py");
}

std::string FaultServer::url(const std::string &path) const {
  return joinUrl(port_, path);
}

namespace {

// A listening socket on 127.0.0.1 with a port of the system's choosing;
// addr receives its address.
int loopbackListener(int backlog, sockaddr_in &addr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 in the zeroed address lets bind pick a free port, which getsockname then writes back
  // into addr.
  addr = sockaddr_in{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Each step runs only if the previous one succeeded. Any failure closes an open socket before
  // throwing.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    if (fd >= 0)
      ::close(fd);
    throw std::runtime_error("cannot open a listening socket");
  }
  return fd;
}

} // namespace

BlackholeListener::BlackholeListener() {
  sockaddr_in addr{};
  // A backlog of 0 makes the kernel queue as short as it allows, so a few connects are enough to
  // fill it.
  listener_ = loopbackListener(0, addr);
  port_ = ntohs(addr.sin_port);
  // Never accepted: once these fill the queue, further handshakes are dropped.
  for (int i = 0; i < 4; ++i) {
    // The socket is nonblocking, so connect returns at once. The poll gives each handshake up to
    // 100 ms to finish and take its place in the queue before the next one starts.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
      continue;
    fillers_.push_back(fd);
    ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, 100);
  }
}

BlackholeListener::~BlackholeListener() {
  for (int fd : fillers_)
    ::close(fd);
  ::close(listener_);
}

std::string BlackholeListener::url(const std::string &path) const {
  return joinUrl(port_, path);
}

SilentListener::SilentListener() {
  sockaddr_in addr{};
  // A backlog of 64 lets the kernel complete many handshakes that are never accepted.
  listener_ = loopbackListener(64, addr);
  port_ = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() {
  ::close(listener_);
}

std::string SilentListener::url(const std::string &path) const {
  return joinUrl(port_, path);
}

} // namespace mirel::test
