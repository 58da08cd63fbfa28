#include "Completion.h"

#include "platform/Utf16_win32.h"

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

bool CopyData(HANDLE in, HANDLE out) {
  std::vector<char> buf(1 << 20);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr))
      return false;
    if (got == 0)
      return true;
    DWORD done = 0;
    while (done < got) {
      DWORD wrote = 0;
      if (!WriteFile(out, buf.data() + done, got - done, &wrote, nullptr) || wrote == 0)
        return false;
      done += wrote;
    }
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

bool CopyFileReplacing(const std::string &source, const std::string &destination) {
  const Handle in(CreateFileW(toUtf16(source).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  // A folder opens only with backup semantics: a folder as source fails here.
  if (in.H == INVALID_HANDLE_VALUE)
    return false;
  const std::wstring temp = toUtf16(destination + ".part");
  Handle out(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (out.H == INVALID_HANDLE_VALUE)
    return false;
  // On the disk before the name moves: a crash then leaves the old file or
  // the whole new one.
  bool ok = CopyData(in.H, out.H) && FlushFileBuffers(out.H) != 0;
  ok = out.Close() && ok;
  // A destination that is a running program is locked: MoveFileExW fails,
  // and the caller opens the work-folder copy instead.
  if (ok && MoveFileExW(temp.c_str(), toUtf16(destination).c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
    return true;
  DeleteFileW(temp.c_str());
  return false;
}

} // namespace mirel
