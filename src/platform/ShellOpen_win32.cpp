#include "ShellOpen.h"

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

} // namespace mirel
