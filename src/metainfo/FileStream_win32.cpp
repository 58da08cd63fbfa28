#include "metainfo/Streams.h"

#include <system_error>
#include <windows.h>

#include "platform/Utf16_win32.h"

namespace mirel {

namespace {

// Paths are UTF-8 in the program and UTF-16 at the Windows API.
std::string systemMessage(DWORD code) {
  return std::system_category().message(static_cast<int>(code));
}

} // namespace

TFileStream::TFileStream(const std::string &path) {
  // Backup semantics let a folder be opened, so it is reported as one below
  // rather than as access denied.
  HANDLE h = CreateFileW(toUtf16(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    throw EStreamError("Cannot open file \"" + path + "\": " + systemMessage(GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    CloseHandle(h);
    throw EStreamError("Cannot open file \"" + path +
                       "\": " + (folder ? "Is a directory" : "not a regular file"));
  }
  File = reinterpret_cast<std::intptr_t>(h);
  FileSize = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                       info.nFileSizeLow);
  Buffer = std::make_unique<unsigned char[]>(BufferSize);
}

TFileStream::~TFileStream() {
  if (File != -1)
    CloseHandle(reinterpret_cast<HANDLE>(File));
}

std::size_t TFileStream::ReadAt(void *out, std::size_t count, std::int64_t offset) {
  // One ReadFile takes at most 4 GiB - 1; the callers loop for more.
  const DWORD want = count > 0x7fffffffu ? 0x7fffffffu : static_cast<DWORD>(count);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xffffffffu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  DWORD got = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(File), out, want, &got, &at)) {
    const DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF)
      return 0;
    throw EStreamError("Cannot read file: " + systemMessage(error));
  }
  return got;
}

} // namespace mirel
