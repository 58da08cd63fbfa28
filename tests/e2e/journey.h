#pragma once

#include "childprocess.h"
#include "httpservers.h"
#include "sandbox.h"
#include "swarm.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirel::test {

// The downloader's trace lines (on stderr) around the setup program's start.
inline constexpr const char *TraceBegin = "CompleteDownloadCallback begin\\n";
inline constexpr const char *TraceOpened = "CompleteDownloadCallback::ShellExecute ret=42\\n";
inline constexpr const char *TraceEnd = "CompleteDownloadCallback end\\n";

// The sample setup program with a payload appended, size bytes in all.
void makeSetupFile(const std::string &path, std::size_t size, std::uint64_t seed = 7);

// A "#!" setup program of size bytes: it records its $0 ("path=") and the
// descriptors it was started with above the standard streams ("fd=N
// TARGET" a line) in $MIREL_SETUP_MARKER, then exits; a payload that no
// shell reads follows its code.
void makeScriptSetupFile(const std::string &path, std::size_t size, std::uint64_t seed = 7);

// Runs argv to its end (at most deadline); the exit code, or -1.
int runToEnd(const std::vector<std::string> &argv, const std::string &logPath,
             std::chrono::seconds deadline = std::chrono::seconds(60));

struct StackOptions {
  std::size_t setupBytes = 4 << 20;
  std::uint64_t setupSeed = 7; // another seed: another release
  int waitTime = 10;
  bool seeder = true;
  int seederUploadKiB = 0;     // 0: no limit
  bool signedMetainfo = false; // publish with a publisher key of the stack's own
  bool ipv6 = false;           // the base URL names nginx by [::1]
  // The seeder is our engine in its publisher role instead of aria2c.
  bool engineSeeder = false;
  bool superSeed = true; // initial seeding, for the engine seeder
  // nginx answers every request with the whole file (max_ranges 0), as a
  // server without range support does.
  bool ignoreRanges = false;
  // The setup file's name as published (the metainfo's name).
  std::string setupName = "mirelS.setup.exe";
  // nginx sends the setup file at most this fast (bytes a second); 0: no
  // limit. The other files come at full speed.
  long setupRateBytes = 0;
  // More lines for the setup file's location in nginx (return 503; alias
  // another file).
  std::string setupLocation = {};
  // nginx listens on this loopback address too, and the base URL names it:
  // a web seed is then told apart from the seeder on 127.0.0.1.
  std::string serverHost = {};
  // Beside the seeder, an aria2c peer that offers the whole file with every
  // byte wrong.
  bool wrongPeer = false;
  // The setup program is a "#!" script (makeScriptSetupFile).
  bool scriptSetup = false;
  // More options for scripts/publish (--top-up-rate KIB, ...).
  std::vector<std::string> publishOptions = {};
};

// Bytes of file that equal original piece by piece: the sum of the sizes
// of the pieces (pieceLength bytes each, the last one shorter) whose bytes
// in file are those of original. A missing file has none.
std::uint64_t rightBytes(const std::string &file, const std::string &original,
                         std::uint64_t pieceLength);

// The pieces the fallback found right in the file, from the downloader's
// trace; -1 when it printed none.
long piecesAlreadyRight(const std::string &log);

// The body bytes of the requests, added up.
std::uint64_t bodyBytes(const std::vector<ServedRequest> &requests);

// Makes a publisher key pair in folder with scripts/publish --new-key; the
// accepted-keys entry "ID=BASE64". The private key is folder +
// "/publisher.pem".
std::string makePublisherKey(const std::string &folder, const std::string &id = "k1");

// What a statement says; the publisher writes the same with scripts/publish.
struct StatementFields {
  std::string product = "mirelS";
  std::string serial = "1";
  long expiresIn = 30 * 86400; // seconds from now; negative: expired
  std::string metainfo;        // the file whose SHA-512 it names
  std::string keyId = "k1";
};

// The publisher's statement file for fields, signed with the private key.
std::string statementFileOf(const StatementFields &fields, const std::string &privateKey);

// Publishes setup with scripts/publish into folder for baseUrl; signed when
// privateKey is not empty.
void publish(const std::string &setup, const std::string &baseUrl, const std::string &trackerUrl,
             int waitTime, const std::string &folder, const std::string &privateKey,
             const std::string &logPath, const std::vector<std::string> &options = {});

// A download server as the downloader meets it: a setup file published by
// scripts/publish, served by nginx, its hash listed by opentracker, and an
// aria2c seeder when asked for.
class ServerStack {
public:
  explicit ServerStack(const StackOptions &options);

  std::string baseUrl() const { return nginx_->url(); }
  const std::string &folder() const { return folder_; }
  const std::string &setupName() const { return setupName_; }
  std::string setupPath() const { return folder_ + "/" + setupName_; }
  std::string metainfoPath() const { return folder_ + "/mirelS.setup.exe.torrent"; }
  std::string signaturePath() const { return metainfoPath() + ".sig"; }
  // The publisher key it was signed with ("k1=BASE64") and its private
  // half; empty when not signed.
  const std::string &publisherKey() const { return publisherKey_; }
  const std::string &privateKey() const { return privateKey_; }
  std::string trackerUrl() const;
  const std::string &infoHash() const { return infoHash_; }
  const std::string &original() const { return original_; }
  // Requests for "/name" the server answered with the file or a part of it
  // (200 or 206).
  int servedCount(const std::string &name) const;
  // nginx's access log so far, one line per request.
  std::string accessLog() const { return nginx_->accessLog(); }
  // The requests for "/name" in the access log so far.
  std::vector<ServedRequest> requestsFor(const std::string &name) const;
  // The piece length of the published metainfo.
  std::uint64_t pieceLength() const;
  // Stops the seeder (it leaves the swarm); nothing when there is none.
  void stopSeeder();
  // What the engine seeder has sent so far, from the last status title it
  // printed; -1 when it printed none.
  double seederUploadedMB() const;

private:
  Sandbox dir_;
  std::string folder_;
  std::string infoHash_;
  std::string setupName_;
  std::string original_; // the setup file's bytes as published
  std::string publisherKey_, privateKey_;
  int trackerPort_ = 0;
  std::unique_ptr<NginxServer> nginx_;
  std::unique_ptr<Tracker> tracker_;
  std::unique_ptr<Peer> seeder_;
  std::unique_ptr<Peer> wrongPeer_;
  std::unique_ptr<ChildProcess> engineSeeder_;
};

// One downloader run as a user starts it: a copy of mirel-downloader in a
// folder of its own (the setup file lands next to it), its own TMPDIR, and the
// runtime folder given (a shared one makes a second instance meet the lock).
class DownloaderRun {
public:
  // launcher, when given, starts the downloader's command line (its
  // arguments follow it); program, when given, is the downloader to copy
  // instead of this build's.
  DownloaderRun(const std::string &root, const std::string &baseUrl,
                const std::string &runtimeFolder,
                const std::map<std::string, std::string> &extraEnv = {},
                const std::vector<std::string> &launcher = {}, const std::string &program = {});

  ChildProcess &process() { return *process_; }
  pid_t pid() const { return process_->pid(); }
  // Waits for the process to end; its exit code, or nullopt when it did not
  // end in time (or ended by a signal).
  std::optional<int> exitCode(std::chrono::milliseconds deadline);
  std::string log() const;

  std::string workFolder() const { return tmp_ + "/mirelS/"; }
  std::string engineFolder() const { return workFolder() + "mirelS_TXDownTemp/"; }
  // The setup file's name, when the server publishes another one.
  void expectSetupName(const std::string &name) { setupName_ = name; }
  std::string target() const { return workFolder() + setupName_; }
  std::string besideDownloader() const { return app_ + "/" + setupName_; }
  const std::string &appFolder() const { return app_; }
  std::string marker() const { return root_ + "/setup-ran"; }
  bool setupRan() const;
  // Processes (other than the downloader) that still use our temporary
  // folder on their command line: a transfer engine left behind.
  std::vector<pid_t> leftoverEngines() const;
  // The transfer engine the downloader started (the process with our
  // temporary folder on its command line and a metainfo to fetch), if any.
  std::optional<pid_t> enginePid() const;

private:
  std::string root_, tmp_, app_;
  std::string setupName_ = "mirelS.setup.exe";
  std::unique_ptr<ChildProcess> process_;
};

// Checks what every run that reached the setup program leaves behind: the
// setup program ran from the copy next to the downloader, which is byte for
// byte the published file, the engine folder is gone and no engine is left.
void expectSetupOpened(DownloaderRun &run, const ServerStack &server);

// Xvfb on a free display number, for journeys that press the window's button.
class VirtualDisplay {
public:
  VirtualDisplay();
  const std::string &name() const { return name_; }

private:
  std::string name_;
  std::unique_ptr<ChildProcess> process_;
};

// Presses the left mouse button at (x, y) inside the visible window of pid on
// display; false when no such window appeared in time.
bool clickInWindow(const std::string &display, pid_t pid, int x, int y, const std::string &logPath);

// Presses Return in the visible window of pid on display whose title is
// caption (a message box); false when none appeared within the time given.
bool answerMessageBox(const std::string &display, pid_t pid, const std::string &caption,
                      const std::string &logPath,
                      std::chrono::seconds within = std::chrono::seconds(20));

} // namespace mirel::test
