/*
 * These helpers build the end-to-end world that the downloader tests run in. ServerStack's
 * constructor starts nginx, writes a setup file padded with a seeded payload, publishes it with
 * scripts/publish, starts a tracker that lists only the published info hash, starts the seeders
 * asked for, and waits until the tracker counts them. DownloaderRun copies the downloader into a
 * folder of its own and starts it through env with its own TMPDIR, runtime folder, server URL and
 * marker path. Its queries then read the downloader's log, the marker file and /proc.
 * VirtualDisplay and the xdotool helpers drive the window on an Xvfb display.
 */
#include "journey.h"

#include "freeport.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utility>

namespace mirel::test {

namespace fs = std::filesystem;

namespace {

// A program's bytes followed by the payload a real setup program carries
// after its code, size bytes in all, written as a program anyone may read.
void writeSetupFile(const std::string &path, std::string bytes, std::size_t size,
                    std::uint64_t seed) {
  // A program exactly size bytes long is written unchanged; only a longer one is rejected.
  if (bytes.size() > size)
    throw std::runtime_error("a setup file cannot be smaller than its program");
  // The payload depends only on seed, so the same program, size and seed always give the same
  // file, byte for byte.
  std::mt19937_64 rng(seed);
  while (bytes.size() < size) {
    const std::uint64_t word = rng();
    // Each word adds up to 8 bytes, and the last one is cut to what is still missing: with 100
    // bytes written and size 105, only 5 bytes of the word are taken.
    bytes.append(reinterpret_cast<const char *>(&word),
                 std::min<std::size_t>(sizeof word, size - bytes.size()));
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // flush returns the stream, so this one test also catches a file that could not be opened.
  if (!out.flush())
    throw std::runtime_error("cannot write " + path);
  // The permissions are 0744, so the file can be run by its owner and read by anyone.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

} // namespace

void makeSetupFile(const std::string &path, std::size_t size, std::uint64_t seed) {
  // The program part is the sample setup program that the build names in MIREL_SAMPLE_SETUP.
  writeSetupFile(path, readFile(MIREL_SAMPLE_SETUP), size, seed);
}

// The script writes its record to a .tmp file and then moves it into place, so the marker only
// ever appears complete, which setupRan relies on. The script exits before its payload, so the
// shell never reads the payload bytes.
void makeScriptSetupFile(const std::string &path, std::size_t size, std::uint64_t seed) {
  // The descriptors are looked at one by one before anything is redirected,
  // so the shell's own redirections and pipes do not show; dash keeps the
  // script open itself, above 9.
  std::string bytes = "#!/bin/sh\n"
                      "found=''\n"
                      "n=3\n"
                      "while [ $n -lt 1024 ]; do\n"
                      "  if [ -e /proc/$$/fd/$n ]; then\n"
                      "    found=\"$found$n \"\n"
                      "  fi\n"
                      "  n=$((n + 1))\n"
                      "done\n"
                      "record=\"path=$0\"\n"
                      "for n in $found; do\n"
                      "  record=\"$record\nfd=$n $(readlink /proc/$$/fd/$n)\"\n"
                      "done\n"
                      "printf '%s\\n' \"$record\" >\"$MIREL_SETUP_MARKER.tmp\" &&\n"
                      "  mv \"$MIREL_SETUP_MARKER.tmp\" \"$MIREL_SETUP_MARKER\"\n"
                      "exit 0\n";
  writeSetupFile(path, std::move(bytes), size, seed);
}

// The status comes from ChildProcess::stop after the wait, whether the child ended or the deadline
// passed.
int runToEnd(const std::vector<std::string> &argv, const std::string &logPath,
             std::chrono::seconds deadline) {
  ChildProcess child(argv, logPath);
  waitFor([&] { return !child.running(); }, deadline);
  const int status = child.stop();
  // A negative status or an end by a signal both give -1, so -1 never tells these cases apart from
  // each other.
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string makePublisherKey(const std::string &folder, const std::string &id) {
  const std::string out = folder + ".key";
  // The public key goes to stdout, which is redirected to folder.key; the command's own output
  // goes to folder.key.log for the error message.
  if (runToEnd({"sh", "-c",
                "bash '" + std::string(MIREL_SOURCE_DIR) + "/scripts/publish' --new-key '" +
                    folder + "' --key-id '" + id + "' > '" + out + "'"},
               out + ".log") != 0)
    throw std::runtime_error("scripts/publish --new-key failed:\n" + readFile(out + ".log"));
  std::string key = readFile(out);
  // Trailing CR and LF are cut so that the length check counts only the entry itself.
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r'))
    key.pop_back();
  // The entry must be the id, "=" and 44 characters: for id "k1" that is 47 characters beginning
  // with "k1=".
  if (key.size() != id.size() + 1 + 44 || key.rfind(id + "=", 0) != 0)
    throw std::runtime_error("no public key printed: " + key);
  return key;
}

std::string statementFileOf(const StatementFields &fields, const std::string &privateKey) {
  const std::string out = fields.metainfo + ".statement";
  // The expiry is now plus expiresIn, printed as a UTC ISO time, so a negative expiresIn gives a
  // time in the past. The digest is the first 128 characters of sha512sum's output, which is the
  // hex digest without the file name. The raw text file is signed, and the signature is base64 on
  // a single line.
  const std::string script =
      "expires=$(date -u -d @$(( $(date +%s) + " + std::to_string(fields.expiresIn) +
      " )) +%Y-%m-%dT%H:%M:%SZ) && printf 'mirel-statement 1\\nproduct %s\\nserial "
      "%s\\nexpires %s\\nmetainfo-sha512 %s\\nkey %s\\n' '" +
      fields.product + "' '" + fields.serial + "' \"$expires\" \"$(sha512sum '" + fields.metainfo +
      "' | cut -c1-128)\" '" + fields.keyId + "' > '" + out +
      "' && openssl pkeyutl -sign -rawin -inkey '" + privateKey + "' -in '" + out +
      "' | base64 -w0 > '" + out + ".sig'";
  if (runToEnd({"sh", "-c", script}, out + ".log") != 0)
    throw std::runtime_error("could not sign a statement:\n" + readFile(out + ".log"));
  // The signature line comes after the exact signed bytes, so a reader can check everything above
  // that line.
  const std::string file = readFile(out) + "signature " + readFile(out + ".sig") + "\n";
  // The text, signature and log files are only scratch files; the statement is returned as a
  // string.
  for (const char *suffix : {"", ".sig", ".log"})
    fs::remove(out + suffix);
  return file;
}

void publish(const std::string &setup, const std::string &baseUrl, const std::string &trackerUrl,
             int waitTime, const std::string &folder, const std::string &privateKey,
             const std::string &logPath, const std::vector<std::string> &options) {
  // The pieces are 2^16 = 65536 bytes. The fixed options come first, then --key and any extra
  // options, and then the three positional arguments in the order setup, base URL, folder.
  std::vector<std::string> argv{"bash",
                                std::string(MIREL_SOURCE_DIR) + "/scripts/publish",
                                "--tracker",
                                trackerUrl,
                                "--wait-time",
                                std::to_string(waitTime),
                                "--piece-size-log",
                                "16",
                                "--tool",
                                MIREL_TORRENT_INFO};
  // An empty privateKey publishes unsigned; the stack passes its privateKey_, which is empty
  // unless signedMetainfo is set.
  if (!privateKey.empty()) {
    argv.push_back("--key");
    argv.push_back(privateKey);
  }
  argv.insert(argv.end(), options.begin(), options.end());
  for (const std::string &arg : {setup, baseUrl, folder})
    argv.push_back(arg);
  if (runToEnd(argv, logPath) != 0)
    throw std::runtime_error("scripts/publish failed:\n" + readFile(logPath));
}

std::string ServerStack::trackerUrl() const {
  return Tracker::announceUrl(trackerPort_);
}

ServerStack::ServerStack(const StackOptions &options) {
  folder_ = dir_.file("server");
  fs::create_directories(folder_);
  // The server is up before anything is published, so the base URL is known.
  NginxOptions nginxOptions;
  nginxOptions.ipv6 = options.ipv6;
  setupName_ = options.setupName;
  if (options.ignoreRanges)
    nginxOptions.serverLines = "    max_ranges 0;\n";
  nginxOptions.host = options.serverHost;
  std::string setupLocation = options.setupLocation;
  // With setupRateBytes 1000 and no setupLocation, this gives "location = /mirelS.setup.exe {
  // limit_rate 1000; }".
  if (options.setupRateBytes > 0)
    setupLocation += " limit_rate " + std::to_string(options.setupRateBytes) + ";";
  if (!setupLocation.empty())
    nginxOptions.serverLines +=
        "    location = /" + options.setupName + " {" + setupLocation + " }\n";
  nginx_ = std::make_unique<NginxServer>(folder_, nginxOptions);
  const std::string setup = dir_.file(options.setupName);
  if (options.scriptSetup)
    makeScriptSetupFile(setup, options.setupBytes, options.setupSeed);
  else
    makeSetupFile(setup, options.setupBytes, options.setupSeed);

  // The port is chosen before publishing because the tracker URL goes into the metainfo. The
  // tracker itself starts only once the info hash is known.
  trackerPort_ = freePort();
  const int trackerPort = trackerPort_;
  if (options.signedMetainfo) {
    // The default id "k1" is used, which matches the key id StatementFields assumes.
    publisherKey_ = makePublisherKey(dir_.file("keys"));
    privateKey_ = dir_.file("keys") + "/publisher.pem";
  }
  publish(setup, baseUrl(), trackerUrl(), options.waitTime, folder_, privateKey_,
          dir_.file("publish.log"), options.publishOptions);
  // publish writes the info hash into the folder's whitelist file; it is trimmed here and becomes
  // the tracker's only allowed hash.
  infoHash_ = readFile(folder_ + "/whitelist");
  while (!infoHash_.empty() && (infoHash_.back() == '\n' || infoHash_.back() == '\r'))
    infoHash_.pop_back();
  // The bytes are read from folder_ after publishing, so original_ is the file as served rather
  // than the copy that was written first.
  original_ = readFile(setupPath());
  tracker_ = std::make_unique<Tracker>(std::vector<std::string>{infoHash_}, trackerPort);

  // engineSeeder only takes effect together with seeder. The engine gets ports port to port + 20
  // and skips hash checking, trusting the published file.
  if (options.seeder && options.engineSeeder) {
    const int port = freePort();
    engineSeeder_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{MIREL_ENGINE,
                                 "--responsefile",
                                 metainfoPath(),
                                 "--saveas",
                                 setupPath(),
                                 "--check_hashes",
                                 "0",
                                 "--seed",
                                 "1",
                                 "--super_seed",
                                 options.superSeed ? "1" : "0",
                                 "--max_upload_rate",
                                 std::to_string(options.seederUploadKiB),
                                 "--minport",
                                 std::to_string(port),
                                 "--maxport",
                                 std::to_string(port + 20),
                                 "--display_interval",
                                 "0.5",
                                 "--bind",
                                 "127.0.0.1"},
        dir_.file("seeder.log"));
  } else if (options.seeder) {
    seeder_ = std::make_unique<Peer>(PeerClient::Aria2, metainfoPath(), folder_, true,
                                     dir_.file("seeder.log"), options.seederUploadKiB);
  }
  if (options.wrongPeer) {
    // XOR with a nonzero value changes every byte, so no piece of this copy matches the metainfo.
    std::string wrong = original_;
    for (char &byte : wrong)
      byte = static_cast<char>(byte ^ 0x5A);
    const std::string wrongFolder = dir_.file("wrong");
    fs::create_directories(wrongFolder);
    std::ofstream(wrongFolder + "/" + setupName_, std::ios::binary) << wrong;
    wrongPeer_ = std::make_unique<Peer>(PeerClient::Aria2, metainfoPath(), wrongFolder, true,
                                        dir_.file("wrong-peer.log"), 0, std::string(), true);
  }
  // With both a seeder and a wrong peer, the tracker must count 2 seeders before the constructor
  // returns.
  const int peers = (options.seeder ? 1 : 0) + (options.wrongPeer ? 1 : 0);
  if (peers > 0) {
    // The downloader must find the seeders in its first peer list.
    if (!waitFor([&] { return tracker_->seeders(infoHash_) >= peers; }, std::chrono::seconds(30),
                 std::chrono::milliseconds(100)))
      throw std::runtime_error("the seeder never reached the tracker:\n" +
                               readFile(dir_.file("seeder.log")));
  }
}

double ServerStack::seederUploadedMB() const {
  const std::string log = readFile(dir_.file("seeder.log"));
  // The engine's log holds terminal title escapes; every match is read and the last one wins, so
  // titles reading 1.25 and then 3.50 give 3.50.
  static const std::regex title(R"(\x1b\]0;\d+% Up: (\d+\.\d\d) MB @)");
  double last = -1;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), title); it != std::sregex_iterator();
       ++it)
    last = std::stod((*it)[1].str());
  return last;
}

long piecesAlreadyRight(const std::string &log) {
  // The downloader prints its newlines escaped, so the pattern matches a backslash followed by n,
  // as the Trace constants do. Only the first such line is read.
  static const std::regex trace(R"(fallback: (\d+) of (\d+) pieces already right\\n)");
  std::smatch match;
  if (!std::regex_search(log, match, trace))
    return -1;
  return std::stol(match[1].str());
}

std::uint64_t bodyBytes(const std::vector<ServedRequest> &requests) {
  std::uint64_t sum = 0;
  for (const ServedRequest &request : requests)
    sum += request.bodyBytes;
  return sum;
}

std::uint64_t rightBytes(const std::string &file, const std::string &original,
                         std::uint64_t pieceLength) {
  std::ifstream in(file, std::ios::binary);
  // A zero piece length returns 0 at once, because the offset would never advance.
  if (!in || pieceLength == 0)
    return 0;
  std::uint64_t right = 0;
  std::string piece(pieceLength, '\0');
  // The file is read in step with original. For a 10-byte original with 4-byte pieces, the pieces
  // are 4, 4 and 2 bytes; if only the middle one differs, the result is 6.
  for (std::uint64_t offset = 0; offset < original.size(); offset += pieceLength) {
    const std::uint64_t size = std::min<std::uint64_t>(pieceLength, original.size() - offset);
    in.read(piece.data(), static_cast<std::streamsize>(size));
    // A short read ends the count, so the pieces past a truncated file add nothing, and bytes
    // beyond the original's size are never read.
    if (static_cast<std::uint64_t>(in.gcount()) != size)
      break;
    if (original.compare(offset, size, piece.data(), size) == 0)
      right += size;
  }
  return right;
}

std::vector<ServedRequest> ServerStack::requestsFor(const std::string &name) const {
  return nginx_->requests("/" + name);
}

std::uint64_t ServerStack::pieceLength() const {
  const std::string metainfo = readFile(metainfoPath());
  // This is the bencoded key followed by the integer's "i". stoull stops at the closing "e", so
  // "12:piece lengthi65536e" gives 65536.
  const std::string key = "12:piece lengthi";
  const auto at = metainfo.find(key);
  if (at == std::string::npos)
    throw std::runtime_error("the metainfo names no piece length");
  return std::stoull(metainfo.substr(at + key.size(), 24));
}

void ServerStack::stopSeeder() {
  // Both seeders are dropped by destroying them; the wrong peer stays in the swarm.
  seeder_.reset();
  engineSeeder_.reset();
}

int ServerStack::servedCount(const std::string &name) const {
  const std::vector<ServedRequest> served = requestsFor(name);
  return static_cast<int>(std::count_if(served.begin(), served.end(), [](const ServedRequest &r) {
    // Only full (200) and partial (206) answers count; a 503 or a 416 for the name does not.
    return r.status == 200 || r.status == 206;
  }));
}

DownloaderRun::DownloaderRun(const std::string &root, const std::string &baseUrl,
                             const std::string &runtimeFolder,
                             const std::map<std::string, std::string> &extraEnv,
                             const std::vector<std::string> &launcher, const std::string &program)
    : root_(root), tmp_(root + "/tmp"), app_(root + "/app") {
  fs::create_directories(tmp_);
  fs::create_directories(app_);
  fs::create_directories(runtimeFolder);
  // The runtime folder is made owner-only, the mode XDG_RUNTIME_DIR requires, even when it already
  // exists and is shared between runs.
  fs::permissions(runtimeFolder, fs::perms::owner_all);
  const std::string exe = app_ + "/mirel-downloader";
  // The copy is what runs, so the setup file lands in app_ rather than next to the build's own
  // binary.
  fs::copy_file(program.empty() ? std::string(MIREL_DOWNLOADER) : program, exe,
                fs::copy_options::overwrite_existing);
  fs::permissions(exe, fs::perms::owner_all);

  std::map<std::string, std::string> env{{"TMPDIR", tmp_},
                                         {"XDG_RUNTIME_DIR", runtimeFolder},
                                         {"MIREL_SERVER_URL", baseUrl},
                                         {"MIREL_SETUP_MARKER", marker()},
                                         {"QT_QPA_PLATFORM", "offscreen"}};
  // extraEnv overrides the defaults key by key, so a test can replace, for example,
  // QT_QPA_PLATFORM.
  for (const auto &[key, value] : extraEnv)
    env[key] = value;
  // The command line is the launcher, then env, then the variables as KEY=VALUE in key order, then
  // the copied program.
  std::vector<std::string> argv = launcher;
  argv.push_back("env");
  for (const auto &[key, value] : env)
    argv.push_back(key + "=" + value);
  argv.push_back(exe);
  process_ = std::make_unique<ChildProcess>(argv, root_ + "/downloader.log", app_);
}

std::optional<int> DownloaderRun::exitCode(std::chrono::milliseconds deadline) {
  // On timeout the process is left running, so a later call can wait again.
  if (!waitFor([&] { return !process_->running(); }, deadline))
    return std::nullopt;
  const int status = process_->stop();
  if (status < 0 || !WIFEXITED(status))
    return std::nullopt;
  return WEXITSTATUS(status);
}

std::string DownloaderRun::log() const {
  return readFile(root_ + "/downloader.log");
}

bool DownloaderRun::setupRan() const {
  return fs::exists(marker());
}

namespace {

// Processes other than skip whose command line holds every one of needles.
std::vector<pid_t> processesWith(const std::vector<std::string> &needles, pid_t skip) {
  std::vector<pid_t> found;
  DIR *proc = opendir("/proc");
  if (proc == nullptr)
    return found;
  while (const dirent *entry = readdir(proc)) {
    char *end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Entries such as "self" fail the number parse and are skipped, as is the process named by
    // skip.
    if (pid <= 0 || *end != '\0' || pid == skip)
      continue;
    std::ifstream in(std::string("/proc/") + entry->d_name + "/cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (std::all_of(needles.begin(), needles.end(), [&](const std::string &needle) {
          return cmdline.find(needle) != std::string::npos;
        }))
      found.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return found;
}

} // namespace

std::vector<pid_t> DownloaderRun::leftoverEngines() const {
  // Every process, other than the downloader itself, with the temporary folder on its command line
  // counts as a leftover.
  return processesWith({tmp_ + "/"}, process_->pid());
}

std::optional<pid_t> DownloaderRun::enginePid() const {
  const std::vector<pid_t> found = processesWith({tmp_ + "/", "--responsefile"}, process_->pid());
  // Zero or several matches both give nullopt, so a pid is only returned when it is unambiguous.
  if (found.size() != 1)
    return std::nullopt;
  return found.front();
}

void expectSetupOpened(DownloaderRun &run, const ServerStack &server) {
  // ASSERT leaves this function as soon as the marker does not appear within 10 s, so the checks
  // below never run on a setup that did not start.
  ASSERT_TRUE(waitFor([&] { return run.setupRan(); }, std::chrono::seconds(10))) << run.log();
  // The path line shows that the setup ran from the copy beside the downloader and not from the
  // work folder.
  EXPECT_NE(readFile(run.marker()).find("path=" + run.besideDownloader() + "\n"), std::string::npos)
      << readFile(run.marker());
  EXPECT_TRUE(readFile(run.besideDownloader()) == server.original());
  EXPECT_TRUE(readFile(run.target()) == server.original());
  EXPECT_TRUE(fs::exists(run.workFolder() + "Download.ini"));
  EXPECT_FALSE(fs::exists(run.engineFolder()));
  EXPECT_TRUE(run.leftoverEngines().empty());
  const std::string log = run.log();
  const auto begin = log.find(TraceBegin);
  const auto opened = log.find(TraceOpened);
  const auto end = log.find(TraceEnd);
  // The three trace lines must all be present and in the order begin, opened, end.
  EXPECT_TRUE(begin != std::string::npos && opened != std::string::npos &&
              end != std::string::npos && begin < opened && opened < end)
      << log;
}

VirtualDisplay::VirtualDisplay() {
  // Numbers 90 to 189 are tried, and the loop stops at the first display this process owns.
  for (int number = 90; number < 190 && !process_; ++number) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(number) + "-lock"))
      continue;
    // -noreset: by default the server resets when its last client leaves,
    // and a downloader that connects during the reset finds no display.
    auto xvfb = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", ":" + std::to_string(number), "-screen", "0",
                                 "1024x768x24", "-nolisten", "tcp", "-noreset"});
    // Another Xvfb may take the same number at the same moment: the display
    // is ours only when the lock file names our process.
    const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
    const auto ours = [&] {
      std::ifstream in(lock);
      long pid = 0;
      return static_cast<bool>(in >> pid) && pid == xvfb->pid() && fs::exists(socket);
    };
    // The wait ends early if Xvfb exits. The check is repeated afterwards because waitFor's result
    // alone does not say which condition held; a losing Xvfb is dropped when the loop moves on.
    if (waitFor([&] { return ours() || !xvfb->running(); }, std::chrono::seconds(10)) &&
        xvfb->running() && ours()) {
      name_ = ":" + std::to_string(number);
      process_ = std::move(xvfb);
    }
  }
  if (!process_)
    throw std::runtime_error("no free display for Xvfb");
}

namespace {

// The first window of the process that xdotool's search options (after
// --pid, ending in the pattern if any) find; empty when none shows up
// within 20 s.
std::string findWindow(const std::string &display, pid_t pid, const std::string &options,
                       const std::string &logPath,
                       std::chrono::seconds within = std::chrono::seconds(20)) {
  const std::string out = logPath + ".window";
  std::string window;
  waitFor(
      [&] {
        // Output from an earlier try is removed so that a failed try cannot pass off stale window
        // ids.
        fs::remove(out);
        if (runToEnd({"sh", "-c",
                      "DISPLAY=" + display + " xdotool search --pid " + std::to_string(pid) + " " +
                          options + " > " + out},
                     logPath) != 0)
          return false;
        std::istringstream lines(readFile(out));
        // Only the first line is taken; xdotool prints one window id per line.
        return static_cast<bool>(std::getline(lines, window)) && !window.empty();
      },
      within, std::chrono::milliseconds(200));
  return window;
}

} // namespace

bool answerMessageBox(const std::string &display, pid_t pid, const std::string &caption,
                      const std::string &logPath, std::chrono::seconds within) {
  const std::string window =
      findWindow(display, pid, "--all --onlyvisible --name '^" + caption + "$'", logPath, within);
  if (window.empty())
    return false;
  // windowfocus --sync waits until the box has focus, so the Return key goes to it.
  return runToEnd({"env", "DISPLAY=" + display, "xdotool", "windowfocus", "--sync", window, "key",
                   "Return"},
                  logPath) == 0;
}

bool clickInWindow(const std::string &display, pid_t pid, int x, int y,
                   const std::string &logPath) {
  const std::string window = findWindow(display, pid, "--onlyvisible", logPath);
  if (window.empty())
    return false;
  // The coordinates are relative to the window's top-left corner; the click is button 1 at that
  // spot.
  return runToEnd({"env", "DISPLAY=" + display, "xdotool", "mousemove", "--window", window,
                   std::to_string(x), std::to_string(y), "click", "1"},
                  logPath) == 0;
}

} // namespace mirel::test
