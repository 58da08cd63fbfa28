/*
 * Helpers for the window tests. RunFolders builds a sandbox tree and points TMPDIR into it; create
 * it before the window so the downloader's temporary paths land there. MessageBoxAnswerer polls
 * for visible message boxes, records them and dismisses them; it must exist before the window
 * shows. Published writes a metainfo file, the served setup and a Download.ini for nginx.
 * StderrCapture swaps file descriptor 2 for a file, Tmpfs mounts a tmpfs, and HostProgram replaces
 * engine slot 1 with any program.
 */
#include "windowtest.h"

#include "metainfo/MessageDigests.h"
#include "metainfo/TorrentFile.h"

#include "freeport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace mirel::test {

// Polls every 10 ms. The timer can still fire while a modal box runs its own event loop. A box
// with an OK button is answered by clicking OK; any other box is rejected. Both are recorded
// first.
MessageBoxAnswerer::MessageBoxAnswerer() {
  timer_.setInterval(10);
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    for (QWidget *w : QApplication::topLevelWidgets()) {
      auto *box = qobject_cast<QMessageBox *>(w);
      if (box == nullptr || !box->isVisible())
        continue;
      SeenBox seen{box->text().toStdString(), box->windowTitle().toStdString(), box->icon(), {}};
      if (QAbstractButton *ok = box->button(QMessageBox::Ok)) {
        seen.OkText = ok->text().toStdString();
        Seen.push_back(seen);
        ok->click();
      } else {
        Seen.push_back(seen);
        box->reject();
      }
    }
  });
  timer_.start();
}

RunFolders::RunFolders() {
  namespace fs = std::filesystem;
  // All three folders lie under the sandbox and end with "/", so file names can be appended
  // directly.
  Temp = Box.path().string() + "/tmp/";
  Own = Box.path().string() + "/own/";
  Server = Box.path().string() + "/server/";
  for (const std::string &dir : {Temp, Own, Server})
    fs::create_directories(dir);
  // nginx runs as root here, but keep the served tree readable for any user.
  fs::permissions(Box.path(), fs::perms::all, fs::perm_options::add);
  // The earlier TMPDIR is remembered so the destructor can restore it, or unset it if there was
  // none.
  if (const char *old = std::getenv("TMPDIR")) {
    hadTmp_ = true;
    oldTmp_ = old;
  }
  setenv("TMPDIR", Temp.c_str(), 1);
}

RunFolders::~RunFolders() {
  if (hadTmp_)
    setenv("TMPDIR", oldTmp_.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

void SaveScreenshot(QWidget &window, const std::string &name) {
  const std::string folder = std::string(MIREL_BINARY_DIR) + "/screenshots/";
  std::filesystem::create_directories(folder);
  window.grab().save(QString::fromStdString(folder + name + ".png"), "PNG");
}

std::string SetupScript(const std::string &markPath, const std::string &padding) {
  // For example, a mark path of "/s/setup-ran" gives a script that writes "ran" to /s/setup-ran
  // and exits 0. Padding sits in a trailing comment, so it changes the size without changing
  // behaviour.
  return "#!/bin/sh\necho ran > '" + markPath + "'\nexit 0\n# " + padding + "\n";
}

std::string DeadServerUrl() {
  return "http://127.0.0.1:" + std::to_string(freePort()) + "/";
}

// Processes events until the predicate holds (or the deadline passes).
bool Until(const std::function<bool()> &predicate, std::chrono::milliseconds deadline) {
  return QTest::qWaitFor(predicate, static_cast<int>(deadline.count()));
}

std::string Text(QLabel *label) {
  return label->text().toStdString();
}

void WriteFile(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

StderrCapture::StderrCapture(const std::string &path) : path_(path) {
  // Flushing first sends output that is still buffered to the real stderr, not into the capture
  // file.
  fflush(stderr);
  saved_ = dup(2);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, 2);
  close(fd);
}

StderrCapture::~StderrCapture() {
  Restore();
}

// saved_ set to -1 makes a second call, including the one from the destructor, skip the swap. Each
// call still returns the file's contents.
std::string StderrCapture::Restore() {
  if (saved_ >= 0) {
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  return readFile(path_);
}

Published::Published(RunFolders &run, const std::string &setup, const std::string &served,
                     const std::string &waitTime, const NginxOptions &options)
    : Server(run.Server, options) {
  std::filesystem::create_directories(run.Server + "files");
  WriteFile(run.Server + "mirelS.setup.exe.torrent",
            MakeMetainfo("setup.sh", setup, "http://127.0.0.1:1/announce", 32768));
  WriteFile(run.Server + "files/setup.sh", served);
  // MIRELS holds the URL of the served copy, built from the server's own base URL.
  WriteFile(run.Server + "Download.ini",
            "[Connection]\r\nWaitTime=" + waitTime +
                "\r\n[Download]\r\nMIRELS=" + Server.url("files/setup.sh") + "\r\n");
}

Tmpfs::Tmpfs(const std::string &dir, const std::string &options) : dir_(dir) {
  std::filesystem::create_directories(dir);
  const std::string cmd = "mount -t tmpfs -o " + options + " tmpfs '" + dir + "' 2>/dev/null";
  // Mounted is true only when mount exits with status 0. The destructor unmounts, lazily, only in
  // that case.
  Mounted = std::system(cmd.c_str()) == 0;
}

Tmpfs::~Tmpfs() {
  if (Mounted)
    (void)!std::system(("umount -l '" + dir_ + "'").c_str());
}

TDownload &HostProgram(TfMain &w, const std::string &program, const std::string &args) {
  w.Core.Engines().ReleaseSlot(-1);
  mirel::HeadlessOptions options = w.Core.Engines().Hosting();
  // The engine below uses the core's hosting options, except that QuitBound is lowered to 300 ms.
  options.QuitBound = std::chrono::milliseconds(300);
  mirel::TDownload &slot = w.Core.Engines().Slots[1];
  // The slot is reset to a default TDownload before it is filled, so nothing from the earlier
  // engine is kept.
  slot = mirel::TDownload{};
  slot.Engine = std::make_unique<mirel::THeadlessDownloader>(
      w.Core.Paths().MetainfoPath, "\"" + program + "\"", args, true, std::move(options));
  // Active reflects whether the hosted process is actually running.
  slot.Active = slot.Engine->Running();
  slot.MetainfoFile = w.Core.Paths().MetainfoPath;
  slot.TotalLength = w.Core.Metainfo()->TotalLength;
  return slot;
}

} // namespace mirel::test
