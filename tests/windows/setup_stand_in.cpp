// The sample setup program of the Windows journeys: proves that it ran by
// writing a marker file, as the Linux sample does. The marker goes to
// %MIREL_SETUP_MARKER%, else next to the program as "<program>.ran", with its
// path and its command line. Bytes
// appended to the program (the payload of a real setup) do not disturb it.
#include <windows.h>

#include "platform/Utf16_win32.h"

#include <cstdio>
#include <string>

namespace {

// Now as seconds since 1970 with nanoseconds, on the clock the Linux side
// reads too.
std::string UnixTimeText() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  const unsigned long long ticks =
      (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  const unsigned long long since1970 = ticks - 116444736000000000ULL; // 100 ns units
  char text[64];
  std::snprintf(text, sizeof text, "%llu.%09llu", since1970 / 10000000ULL,
                (since1970 % 10000000ULL) * 100ULL);
  return text;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  if (self.empty())
    return 1;
  std::wstring marker(32768, L'\0');
  marker.resize(GetEnvironmentVariableW(L"MIREL_SETUP_MARKER", marker.data(),
                                        static_cast<DWORD>(marker.size())));
  if (marker.empty())
    marker = self + L".ran";

  WIN32_FILE_ATTRIBUTE_DATA data{};
  const long long size =
      GetFileAttributesExW(self.c_str(), GetFileExInfoStandard, &data)
          ? (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow
          : -1;
  // The command line the shell gave: it must name the file where it is.
  const std::string text =
      "path=" + mirel::toUtf8(self) + "\ncommandline=" + mirel::toUtf8(GetCommandLineW()) +
      "\nbytes=" + std::to_string(size) + "\npid=" + std::to_string(GetCurrentProcessId()) +
      "\ntime=" + UnixTimeText() + "\n";

  // Written under another name and renamed, so a watcher never reads half.
  const std::wstring temp = marker + L".tmp";
  HANDLE out = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE)
    return 1;
  DWORD written = 0;
  const BOOL wrote =
      WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(out);
  if (!wrote || written != text.size() ||
      !MoveFileExW(temp.c_str(), marker.c_str(), MOVEFILE_REPLACE_EXISTING))
    return 1;
  return 0;
}
