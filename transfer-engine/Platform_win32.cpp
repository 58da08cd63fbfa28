#include "Platform.h"
#include "platform/Utf16_win32.h"

#include <shellapi.h>
#include <system_error>
#include <windows.h>

namespace mirel {

namespace {

std::string lastErrorText() {
  // The system's message, in UTF-8 whatever the console's code page.
  return std::system_category().message(static_cast<int>(GetLastError()));
}

} // namespace

std::vector<std::string> commandLineArguments(int, char **) {
  // argv is in the ANSI code page, which cannot hold every file name.
  std::vector<std::string> args;
  int count = 0;
  LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide)
    return args;
  for (int i = 1; i < count; ++i)
    args.push_back(toUtf8(wide[i]));
  LocalFree(wide);
  return args;
}

std::string writeProblem(const std::string &path, bool isFile) {
  const std::wstring wide = toUtf16(path);
  if (isFile) {
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS)
      h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
      return lastErrorText();
    CloseHandle(h);
    return {};
  }
  // A folder is writable when a file can be made in it.
  wchar_t probe[MAX_PATH + 1];
  if (GetTempFileNameW(wide.c_str(), L"mir", 0, probe) == 0)
    return lastErrorText();
  DeleteFileW(probe);
  return {};
}

long processId() {
  return static_cast<long>(GetCurrentProcessId());
}

} // namespace mirel
