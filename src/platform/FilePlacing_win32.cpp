/*
 * Places a finished file on Windows through the OS handles behind C runtime descriptors.
 * LinkFileAt makes a hard link from the file's final path to the folder's path joined with name,
 * and turns the system error into the errno values the shared header names. CopyFileData copies
 * from the start of one file into the other through an 8 MiB buffer, telling progress the running
 * total after each chunk.
 */
#include "FilePlacing.h"

#include "platform/FileAt.h"
#include "platform/Utf16_win32.h"

#include <cerrno>
#include <io.h>

#include <cstdint>
#include <vector>
#include <windows.h>

namespace mirel {

namespace {

HANDLE HandleOf(int fd) {
  return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// The full path of the file open on h, as the system has it now.
std::wstring PathOf(HANDLE h) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    // The call returns the length without the terminator when the path fits, and the size it
    // needs, terminator included, when the buffer is too small. Resizing to n + 1 then ends the
    // loop on the next pass unless the path grew meanwhile.
    const DWORD n = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0)
      return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(n + 1);
  }
}

} // namespace

bool LinkFileAt(int fd, int dirFd, const std::string &name) {
  const std::wstring source = PathOf(HandleOf(fd));
  const std::string folder = FolderPathOf(dirFd);
  if (source.empty() || folder.empty()) {
    // A handle or folder whose path cannot be found is reported as EBADF.
    errno = EBADF;
    return false;
  }
  // Fails when the name is taken, whatever stands there.
  if (CreateHardLinkW(toUtf16(folder + name).c_str(), source.c_str(), nullptr))
    return true;
  const DWORD error = GetLastError();
  errno = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST
          : error == ERROR_NOT_SAME_DEVICE                            ? EXDEV
                                                                      : EIO;
  return false;
}

bool CopyFileData(int in, int out, const std::function<void(uint64_t)> &progress) {
  const HANDLE from = HandleOf(in);
  const HANDLE to = HandleOf(out);
  LARGE_INTEGER zero = {};
  if (from == INVALID_HANDLE_VALUE || to == INVALID_HANDLE_VALUE ||
      !SetFilePointerEx(from, zero, nullptr, FILE_BEGIN))
    return false;
  std::vector<char> buf(8 << 20);
  uint64_t copied = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(from, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr))
      return false;
    if (got == 0)
      return true;
    DWORD done = 0;
    while (done < got) {
      DWORD wrote = 0;
      // A write that reports zero bytes fails the copy instead of looping forever.
      if (!WriteFile(to, buf.data() + done, got - done, &wrote, nullptr) || wrote == 0)
        return false;
      done += wrote;
    }
    copied += got;
    progress(copied);
  }
}

} // namespace mirel
