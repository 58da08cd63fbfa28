#include "ShellOpen.h"

#include "CloseOnExec.h"
#include "FileHandle.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mirel {

namespace {

constexpr int ShellSuccess = 42;
constexpr int ErrorFileNotFound = 2;
constexpr int ErrorAccessDenied = 5;
constexpr int ErrorNoAssociation = 31;

bool IsProgram(int fd) {
  char head[4] = {};
  const ssize_t n = pread(fd, head, sizeof head, 0);
  return (n == 4 && std::memcmp(head,
                                "\x7f"
                                "ELF",
                                4) == 0) ||
         (n >= 2 && head[0] == '#' && head[1] == '!');
}

// True when path names the file open on fd itself, not a link to it.
bool NamesFile(const char *path, int fd) {
  struct stat named {};
  struct stat ours {};
  return lstat(path, &named) == 0 && fstat(fd, &ours) == 0 && S_ISREG(named.st_mode) &&
         named.st_dev == ours.st_dev && named.st_ino == ours.st_ino;
}

// Starts argv detached (double fork, new session) so the program outlives
// us and leaves no zombie, with /dev/null as its input and nothing of ours
// but its output streams. With file >= 0, argv[0] is started by its path
// once more checked to hold that file; else argv[0] is looked up in PATH.
// Returns 0 when exec succeeded, else its errno.
int SpawnDetached(const char *const argv[], int file = -1) {
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0)
    return errno;
  const pid_t pid = fork();
  if (pid < 0) {
    const int err = errno;
    close(pipefd[0]);
    close(pipefd[1]);
    return err;
  }
  if (pid == 0) {
    close(pipefd[0]);
    setsid();
    const pid_t grandchild = fork();
    if (grandchild == 0) {
      const int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
      if (devnull >= 0) {
        dup2(devnull, STDIN_FILENO);
        close(devnull);
      }
      CloseInheritedOnExec();
      if (file >= 0) {
        // Started by its path, so the program (and a script's interpreter)
        // sees where it is. Only someone who may write its folder could
        // swap the file between this check and the exec, and that one could
        // replace the downloader itself.
        if (NamesFile(argv[0], file))
          execv(argv[0], const_cast<char *const *>(argv));
        else
          errno = ENOENT;
      } else {
        execvp(argv[0], const_cast<char *const *>(argv));
      }
      const int err = errno;
      (void)!write(pipefd[1], &err, sizeof err);
      _exit(127);
    }
    if (grandchild < 0) {
      const int err = errno;
      (void)!write(pipefd[1], &err, sizeof err);
    }
    _exit(0);
  }
  close(pipefd[1]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // EOF means the exec went through (the pipe closed on exec).
  int err = 0;
  ssize_t n;
  while ((n = read(pipefd[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  close(pipefd[0]);
  return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

} // namespace

int ShellExecuteOpen(const std::string &path) {
  const FileHandle file(path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.Fd < 0)
    return ErrorFileNotFound;
  return ShellExecuteOpenFile(file.Fd, path);
}

int ShellExecuteOpenFile(int fd, const std::string &path) {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return ErrorFileNotFound;
  if (IsProgram(fd)) {
    if (fchmod(fd, st.st_mode | S_IXUSR | S_IXGRP | S_IXOTH) != 0)
      return ErrorAccessDenied;
    if (!NamesFile(path.c_str(), fd))
      return ErrorFileNotFound;
    const char *argv[] = {path.c_str(), nullptr};
    const int err = SpawnDetached(argv, fd);
    if (err == 0)
      return ShellSuccess;
    return err == ENOENT ? ErrorFileNotFound : ErrorAccessDenied;
  }
  const char *argv[] = {"xdg-open", path.c_str(), nullptr};
  return SpawnDetached(argv) == 0 ? ShellSuccess : ErrorNoAssociation;
}

} // namespace mirel
