#include "Completion.h"

#include "platform/FileAt.h"
#include "platform/Utf16_win32.h"

#include <cerrno>
#include <io.h>

#include <cstdint>
#include <objbase.h>
#include <shellapi.h>
#include <vector>
#include <windows.h>

namespace mirel {

namespace {

constexpr int ErrorFileNotFound = 2;

// COM on this thread for as long as the object lives. ShellExecute may hand
// the file to a shell extension, which needs COM; a thread that already has
// it in another mode keeps it, and is not uninitialised by us.
class ComInit {
public:
  ComInit()
      : Ok(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~ComInit() {
    if (Ok)
      CoUninitialize();
  }
  ComInit(const ComInit &) = delete;
  ComInit &operator=(const ComInit &) = delete;

private:
  bool Ok;
};

// An owned file handle, closed when the object goes away.
class Handle {
public:
  explicit Handle(HANDLE h) : H(h) {}
  ~Handle() {
    if (H != INVALID_HANDLE_VALUE)
      CloseHandle(H);
  }
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  // Closes now; false when the file system reported an error on closing.
  bool Close() {
    const HANDLE h = H;
    H = INVALID_HANDLE_VALUE;
    return h != INVALID_HANDLE_VALUE && CloseHandle(h) != 0;
  }
  HANDLE H;
};

HANDLE HandleOf(int fd) {
  return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool Identify(HANDLE h, BY_HANDLE_FILE_INFORMATION &info) {
  return h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info) != 0;
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION &a, const BY_HANDLE_FILE_INFORMATION &b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// The full path of the file open on h, as the system has it now.
std::wstring PathOf(HANDLE h) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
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

int ShellExecuteOpen(const std::string &path) {
  const std::wstring wide = toUtf16(path);
  // Only files: ShellExecute would open a folder in Explorer.
  const DWORD attributes =
      wide.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return ErrorFileNotFound;
  const ComInit com;
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // Above 32 is success; the value means nothing else, so any such value will do.
  if (result > 32)
    return result > INT32_MAX ? 33 : static_cast<int>(result);
  return static_cast<int>(result);
}

int ShellExecuteOpenFile(int fd, const std::string &path) {
  BY_HANDLE_FILE_INFORMATION ours;
  if (!Identify(HandleOf(fd), ours) || (ours.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return ErrorFileNotFound;
  // The name must hold this file, and keeps it while the shell opens it: no
  // one may delete, rename or write it as long as this handle is open.
  const Handle held(CreateFileW(
      toUtf16(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION named;
  if (!Identify(held.H, named) || !SameFile(ours, named) ||
      (named.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return ErrorFileNotFound;
  return ShellExecuteOpen(path);
}

bool LinkFileAt(int fd, int dirFd, const std::string &name) {
  const std::wstring source = PathOf(HandleOf(fd));
  const std::string folder = FolderPathOf(dirFd);
  if (source.empty() || folder.empty()) {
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
      if (!WriteFile(to, buf.data() + done, got - done, &wrote, nullptr) || wrote == 0)
        return false;
      done += wrote;
    }
    copied += got;
    progress(copied);
  }
}

} // namespace mirel
