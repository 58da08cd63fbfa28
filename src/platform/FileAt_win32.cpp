// Folder-relative files on Windows: names are opened with NtCreateFile
// relative to the folder's handle (as openat does), and always with
// FILE_OPEN_REPARSE_POINT, so a symbolic link or junction under a name is
// opened as itself and refused, never followed.
#include "FileAt.h"

#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include "platform/Utf16_win32.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <utility>
#include <vector>

namespace mirel {

namespace {

// Others may read, write and delete: the engine reads what we write, and a
// name can be removed while it is open, as on POSIX.
constexpr ULONG ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The rights every folder handle is opened with: listing, traversal, attributes and security
// reads, plus SYNCHRONIZE; no write or delete right.
constexpr ACCESS_MASK FolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;

// Win32 error to nearest errno; any code not listed becomes EIO.
int ErrnoOf(DWORD error) {
  switch (error) {
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
    return ENOENT;
  case ERROR_FILE_EXISTS:
  case ERROR_ALREADY_EXISTS:
    return EEXIST;
  case ERROR_ACCESS_DENIED:
  // Sharing and lock conflicts are reported as denied access.
  case ERROR_SHARING_VIOLATION:
  case ERROR_LOCK_VIOLATION:
    return EACCES;
  case ERROR_DIRECTORY:
    return ENOTDIR;
  case ERROR_DIR_NOT_EMPTY:
    return ENOTEMPTY;
  case ERROR_INVALID_HANDLE:
    return EBADF;
  case ERROR_INVALID_NAME:
  case ERROR_INVALID_PARAMETER:
    return EINVAL;
  case ERROR_DISK_FULL:
  case ERROR_HANDLE_DISK_FULL:
    return ENOSPC;
  case ERROR_NOT_ENOUGH_MEMORY:
  case ERROR_OUTOFMEMORY:
    return ENOMEM;
  default:
    return EIO;
  }
}

// Sets errno and returns result, so a failure is a single statement: return Fail(GetLastError(),
// -1).
template <typename T> T Fail(DWORD error, T result) {
  errno = ErrnoOf(error);
  return result;
}

// errno constants such as EBADF are int, so they select this overload and are stored untranslated.
template <typename T> T Fail(int code, T result) {
  errno = code;
  return result;
}

// Closes the handle when it goes.
class THandle {
public:
  // Both INVALID_HANDLE_VALUE and null count as no handle in Valid.
  explicit THandle(HANDLE handle = INVALID_HANDLE_VALUE) : Handle_(handle) {}
  ~THandle() {
    if (Valid())
      CloseHandle(Handle_);
  }
  THandle(const THandle &) = delete;
  THandle &operator=(const THandle &) = delete;
  bool Valid() const { return Handle_ != INVALID_HANDLE_VALUE && Handle_ != nullptr; }
  HANDLE Get() const { return Handle_; }
  // The slot is overwritten without closing what it held; every caller passes a THandle that holds
  // no handle.
  HANDLE *Receive() { return &Handle_; }
  // Gives up ownership, so the destructor closes nothing; used once a C runtime descriptor owns
  // the handle.
  HANDLE Release() { return std::exchange(Handle_, INVALID_HANDLE_VALUE); }

private:
  HANDLE Handle_;
};

HANDLE HandleOf(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// A single name: no separator, no stream, not "." or "..".
bool IsPlainName(const std::wstring &name) {
  // A separator would reach another folder and a colon a stream: a.txt passes, x\a.txt and a.txt:s
  // fail.
  return !name.empty() && name != L"." && name != L".." &&
         name.find_first_of(L"\\/:") == std::wstring::npos;
}

std::wstring WithoutTrailingSeparators(std::wstring path) {
  while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/') &&
         path[path.size() - 2] != L':')
    path.pop_back();
  return path;
}

// The folder a name is relative to and the name itself. For CurrentFolder
// the name is a path: its folder part is opened here (links on the way
// followed, as a POSIX path is), its last name is not.
class TRelative {
public:
  TRelative(int dirFd, const std::string &name) {
    // Another folder's handle is borrowed, not duplicated, so its descriptor must stay open while
    // this object lives.
    if (dirFd != CurrentFolder) {
      Folder_ = HandleOf(dirFd);
      Name_ = toUtf16(name);
    } else {
      const std::wstring path = WithoutTrailingSeparators(toUtf16(name));
      const size_t slash = path.find_last_of(L"\\/");
      const std::wstring folder =
          slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash + 1);
      Name_ = slash == std::wstring::npos ? path : path.substr(slash + 1);
      *Owned_.Receive() = CreateFileW(folder.c_str(), FolderAccess, ShareAll, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      // The Win32 error is kept so Ok reports a missing folder as ENOENT rather than EBADF.
      Folder_ = Owned_.Valid() ? Owned_.Get() : INVALID_HANDLE_VALUE;
      Error_ = Owned_.Valid() ? 0 : GetLastError();
    }
  }
  // False (errno set) when there is no folder or the name is not a plain one.
  bool Ok() const {
    if (Error_ != 0)
      return Fail(Error_, false);
    if (Folder_ == INVALID_HANDLE_VALUE)
      return Fail(EBADF, false);
    // For CurrentFolder, a path such as a\.. leaves .. as the name, refused here with EINVAL.
    if (!IsPlainName(Name_))
      return Fail(EINVAL, false);
    return true;
  }
  // NtCreateFile of the name; an NTSTATUS. information receives what was
  // done (FILE_CREATED, FILE_OPENED, ...).
  NTSTATUS Open(ACCESS_MASK access, ULONG disposition, ULONG options, THandle &handle,
                ULONG_PTR *information = nullptr, void *security = nullptr) const {
    // UNICODE_STRING lengths are in bytes with no terminating zero: five characters give Length
    // 10.
    UNICODE_STRING name;
    name.Buffer = const_cast<wchar_t *>(Name_.c_str());
    name.Length = static_cast<USHORT>(Name_.size() * sizeof(wchar_t));
    name.MaximumLength = name.Length;
    OBJECT_ATTRIBUTES attributes;
    // With the folder handle as root, the kernel resolves the name inside that folder alone.
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, Folder_, security);
    IO_STATUS_BLOCK io = {};
    // SYNCHRONIZE is added to every access because FILE_SYNCHRONOUS_IO_NONALERT requires it; I/O
    // on the handle then waits to complete.
    const NTSTATUS status =
        NtCreateFile(handle.Receive(), access | SYNCHRONIZE, &attributes, &io, nullptr,
                     FILE_ATTRIBUTE_NORMAL, ShareAll, disposition,
                     options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
    // Negative NTSTATUS values are errors; the slot is reset so the destructor never closes what a
    // failed call left there.
    if (status < 0)
      *handle.Receive() = INVALID_HANDLE_VALUE;
    if (information != nullptr)
      *information = io.Information;
    return status;
  }
  // Lets RenameAt resolve the new name against the same folder; valid only while this object
  // lives.
  HANDLE Folder() const { return Folder_; }

private:
  HANDLE Folder_ = INVALID_HANDLE_VALUE;
  // Holds a handle only for CurrentFolder, closed along with this object.
  THandle Owned_;
  std::wstring Name_;
  DWORD Error_ = 0;
};

bool FailStatus(NTSTATUS status) {
  // NTSTATUS goes through its Win32 code to errno: STATUS_OBJECT_NAME_NOT_FOUND becomes
  // ERROR_FILE_NOT_FOUND, then ENOENT.
  errno = ErrnoOf(RtlNtStatusToDosError(status));
  return false;
}

bool Information(HANDLE handle, BY_HANDLE_FILE_INFORMATION &info) {
  if (!GetFileInformationByHandle(handle, &info))
    return Fail(GetLastError(), false);
  return true;
}

// Any reparse point counts as a link, whatever its tag.
bool IsLink(const BY_HANDLE_FILE_INFORMATION &info) {
  return (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool IsFolder(const BY_HANDLE_FILE_INFORMATION &info) {
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

TFileStatus StatusOf(const BY_HANDLE_FILE_INFORMATION &info) {
  TFileStatus status;
  // A reparse point is Other even when it is also a folder, so a junction reads as a link.
  status.Kind = IsLink(info)     ? TFileKind::Other
                : IsFolder(info) ? TFileKind::Folder
                                 : TFileKind::File;
  // Size and index come as 32-bit halves: high 1 and low 16 give 4294967312.
  status.Size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  status.Identity.Device = info.dwVolumeSerialNumber;
  status.Identity.Inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  status.Links = info.nNumberOfLinks;
  return status;
}

// A C runtime descriptor that owns the handle; -1 (and the handle closed)
// when the table is full.
int DescriptorOf(THandle &handle, int flags) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle.Get()), flags);
  if (fd < 0)
    return Fail(EMFILE, -1);
  // Released only after success; on failure the THandle still owns the handle.
  handle.Release();
  return fd;
}

// FileDispositionInfoEx (Windows 10 1607 on), which the headers show only
// to builds aimed at that version.
constexpr auto DispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// Marks the open file for deletion: POSIX semantics first (the name goes
// at once, even while others hold it open), else the classic way.
bool DeleteOpen(HANDLE handle) {
  FILE_DISPOSITION_INFO_EX ex = {};
  ex.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;
  // Refusal falls through to the classic flag rather than failing.
  if (SetFileInformationByHandle(handle, DispositionInfoEx, &ex, sizeof ex))
    return true;
  FILE_DISPOSITION_INFO classic = {};
  classic.DeleteFile = TRUE;
  // Classic deletion takes effect once the last handle to the file is closed.
  if (SetFileInformationByHandle(handle, FileDispositionInfo, &classic, sizeof classic))
    return true;
  return Fail(GetLastError(), false);
}

} // namespace

int OpenFileAt(int dirFd, const std::string &name, unsigned flags, mode_t /*mode*/) {
  const TRelative at(dirFd, name);
  if (!at.Ok())
    return -1;
  const bool write = (flags & OpenWrite) != 0;
  // With neither flag, read access is given, matching O_RDONLY on POSIX.
  const bool read = (flags & OpenRead) != 0 || !write;
  // Attribute reads are always asked so the link and folder checks work even on a write-only open.
  ACCESS_MASK access = FILE_READ_ATTRIBUTES;
  if (read)
    access |= FILE_GENERIC_READ;
  if (write)
    access |= FILE_GENERIC_WRITE;
  ULONG disposition = FILE_OPEN;
  // OpenCreate alone opens or creates; with OpenExclusive it only creates, and an existing name
  // ends as EEXIST; OpenExclusive without OpenCreate does nothing.
  if ((flags & OpenCreate) != 0)
    disposition = (flags & OpenExclusive) != 0 ? FILE_CREATE : FILE_OPEN_IF;
  THandle handle;
  // Options 0 let a folder open, so it can be refused below with EISDIR.
  const NTSTATUS status = at.Open(access, disposition, 0, handle);
  if (status < 0) {
    FailStatus(status);
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!Information(handle.Get(), info))
    return -1;
  // Opened as itself: a link is refused here, before anything is written.
  if (IsLink(info))
    return Fail(ELOOP, -1);
  // A folder is refused for every access, read-only included.
  if (IsFolder(info))
    return Fail(EISDIR, -1);
  // Truncation comes after the link and folder checks; without write access OpenTruncate is
  // ignored.
  if ((flags & OpenTruncate) != 0 && write) {
    FILE_END_OF_FILE_INFO end = {};
    // A zeroed end-of-file record sets the size to 0.
    if (!SetFileInformationByHandle(handle.Get(), FileEndOfFileInfo, &end, sizeof end))
      return Fail(GetLastError(), -1);
  }
  // The runtime's access mode matches the rights asked of the system.
  return DescriptorOf(handle, read && write ? _O_RDWR : write ? _O_WRONLY : _O_RDONLY);
}

int OpenFolder(const std::string &path) {
  // An empty path means the current folder; backup semantics are what let CreateFileW open a
  // folder, and links on the way are followed.
  THandle handle(CreateFileW(toUtf16(path.empty() ? "." : path).c_str(), FolderAccess, ShareAll,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.Valid())
    return Fail(GetLastError(), -1);
  BY_HANDLE_FILE_INFORMATION info;
  if (!Information(handle.Get(), info))
    return -1;
  // Backup semantics open plain files too, so the kind is checked here.
  if (!IsFolder(info))
    return Fail(ENOTDIR, -1);
  return DescriptorOf(handle, _O_RDONLY);
}

int OpenFolderAt(int dirFd, const std::string &name) {
  const TRelative at(dirFd, name);
  if (!at.Ok())
    return -1;
  THandle handle;
  // FILE_DIRECTORY_FILE fails a plain file already in the open; a link to a folder opens as itself
  // and is caught below.
  const NTSTATUS status = at.Open(FolderAccess, FILE_OPEN, FILE_DIRECTORY_FILE, handle);
  if (status < 0) {
    FailStatus(status);
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!Information(handle.Get(), info))
    return -1;
  if (IsLink(info))
    return Fail(ELOOP, -1);
  if (!IsFolder(info))
    return Fail(ENOTDIR, -1);
  return DescriptorOf(handle, _O_RDONLY);
}

bool CloseFile(int fd) {
  return _close(fd) == 0;
}

int DuplicateFile(int fd) {
  // Not inheritable, as the original (the C runtime's _dup would make it so).
  HANDLE handle = nullptr;
  // FALSE makes the copy not inheritable; DUPLICATE_SAME_ACCESS keeps the original's rights.
  if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(_get_osfhandle(fd)),
                       GetCurrentProcess(), &handle, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return -1;
  const int copy = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY);
  // With no descriptor free the new handle is closed, so it does not leak.
  if (copy < 0)
    CloseHandle(handle);
  return copy;
}

bool SetBlocking(int) {
  return true;
}

bool StatFile(int fd, TFileStatus &status) {
  BY_HANDLE_FILE_INFORMATION info;
  // Queries the descriptor's own handle; no name is resolved again.
  if (!Information(HandleOf(fd), info))
    return false;
  status = StatusOf(info);
  return true;
}

bool StatAt(int dirFd, const std::string &name, TFileStatus &status) {
  const TRelative at(dirFd, name);
  if (!at.Ok())
    return false;
  THandle handle;
  // Attribute access only, and options 0 allow a folder; a link is described itself.
  const NTSTATUS result = at.Open(FILE_READ_ATTRIBUTES, FILE_OPEN, 0, handle);
  // A missing name's status ends as ENOENT through FailStatus.
  if (result < 0)
    return FailStatus(result);
  BY_HANDLE_FILE_INFORMATION info;
  if (!Information(handle.Get(), info))
    return false;
  status = StatusOf(info);
  return true;
}

bool RemoveAt(int dirFd, const std::string &name) {
  const TRelative at(dirFd, name);
  if (!at.Ok())
    return false;
  THandle handle;
  // DELETE access lets the handle be marked for deletion; the name is opened as itself, so a link
  // goes, never its target.
  const NTSTATUS status = at.Open(DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0, handle);
  if (status < 0)
    return FailStatus(status);
  BY_HANDLE_FILE_INFORMATION info;
  if (!Information(handle.Get(), info))
    return false;
  // A junction or a link to a folder is a link, and goes; a real folder
  // stays.
  if (IsFolder(info) && !IsLink(info))
    return Fail(EISDIR, false);
  // Deletes through the handle just checked, so the object removed is the one examined.
  return DeleteOpen(handle.Get());
}

bool RemoveFolderAt(int dirFd, const std::string &name) {
  const TRelative at(dirFd, name);
  if (!at.Ok())
    return false;
  THandle handle;
  // A plain file fails the open; a folder with entries makes DeleteOpen fail, ending as ENOTEMPTY.
  const NTSTATUS status =
      at.Open(DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_DIRECTORY_FILE, handle);
  if (status < 0)
    return FailStatus(status);
  BY_HANDLE_FILE_INFORMATION info;
  if (!Information(handle.Get(), info))
    return false;
  // A folder link is refused here; RemoveAt removes such a link instead.
  if (IsLink(info))
    return Fail(ENOTDIR, false);
  return DeleteOpen(handle.Get());
}

bool RenameAt(int dirFd, const std::string &from, const std::string &to) {
  const TRelative at(dirFd, from);
  const std::wstring target = toUtf16(to);
  if (!at.Ok())
    return false;
  // The target must be a single plain name, like the source.
  if (!IsPlainName(target))
    return Fail(EINVAL, false);
  THandle handle;
  // Renaming by handle needs DELETE on the source; a link is renamed as itself.
  const NTSTATUS status = at.Open(DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0, handle);
  if (status < 0)
    return FailStatus(status);
  // The new name is relative to the same folder handle.
  std::vector<char> buffer(sizeof(FILE_RENAME_INFORMATION) + target.size() * sizeof(wchar_t));
  // FileNameLength gives the name's size in bytes, so no terminating zero is written.
  auto *rename = reinterpret_cast<FILE_RENAME_INFORMATION *>(buffer.data());
  // An existing file or link at to is replaced.
  rename->ReplaceIfExists = TRUE;
  // The new name resolves against the same folder as the source.
  rename->RootDirectory = at.Folder();
  rename->FileNameLength = static_cast<ULONG>(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), rename->FileName);
  IO_STATUS_BLOCK io = {};
  const NTSTATUS renamed = NtSetInformationFile(
      handle.Get(), &io, rename, static_cast<ULONG>(buffer.size()), FileRenameInformation);
  if (renamed < 0)
    return FailStatus(renamed);
  return true;
}

int64_t ReadAt(int fd, void *buffer, size_t size, uint64_t offset) {
  const HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE)
    return Fail(EBADF, int64_t{-1});
  // The 64-bit offset is split into two halves; on a synchronous handle the file pointer moves
  // past the bytes read.
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD done = 0;
  // Capped at 1 GiB per call so the count fits a DWORD; larger requests return a short count.
  const auto part = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!ReadFile(handle, buffer, part, &done, &at)) {
    const DWORD error = GetLastError();
    // Reading at or past the end gives ERROR_HANDLE_EOF, turned into 0.
    if (error == ERROR_HANDLE_EOF)
      return 0;
    return Fail(error, int64_t{-1});
  }
  return done;
}

bool WriteAt(int fd, const void *data, size_t size, uint64_t offset) {
  const HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE)
    return Fail(EBADF, false);
  const char *bytes = static_cast<const char *>(data);
  while (size > 0) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD done = 0;
    // Parts of at most 1 GiB: 3 GiB takes three calls, at offsets 0, 1 GiB and 2 GiB.
    const auto part = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (!WriteFile(handle, bytes, part, &done, &at))
      return Fail(GetLastError(), false);
    // Success with nothing written would loop forever, so it fails with EIO.
    if (done == 0)
      return Fail(EIO, false);
    bytes += done;
    size -= done;
    offset += done;
  }
  return true;
}

bool TruncateFile(int fd, uint64_t size) {
  FILE_END_OF_FILE_INFO end = {};
  // Sets the end of file by handle: the file grows with zeros or is cut; its file pointer stays.
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFileInformationByHandle(HandleOf(fd), FileEndOfFileInfo, &end, sizeof end))
    return Fail(GetLastError(), false);
  return true;
}

bool FlushFile(int fd) {
  // FlushFileBuffers needs write access; on a read-only handle it fails as EACCES.
  if (!FlushFileBuffers(HandleOf(fd)))
    return Fail(GetLastError(), false);
  return true;
}

bool SetFileMode(int fd, mode_t /*mode*/) {
  // Only checks that fd is open, so a closed descriptor still fails as fchmod would.
  if (HandleOf(fd) == INVALID_HANDLE_VALUE)
    return Fail(EBADF, false);
  return true;
}

bool NextDataAt(int fd, uint64_t offset, uint64_t &data) {
  const HANDLE handle = HandleOf(fd);
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(handle, &size))
    return Fail(GetLastError(), false);
  const auto end = static_cast<uint64_t>(size.QuadPart);
  // At or past the end there is no data, ENXIO, as SEEK_DATA gives.
  if (offset >= end)
    return Fail(ENXIO, false);
  // Asks for allocated ranges from offset to the end of the file; only the first is read back.
  FILE_ALLOCATED_RANGE_BUFFER query = {};
  query.FileOffset.QuadPart = static_cast<LONGLONG>(offset);
  query.Length.QuadPart = static_cast<LONGLONG>(end - offset);
  FILE_ALLOCATED_RANGE_BUFFER first = {};
  DWORD returned = 0;
  // ERROR_MORE_DATA: more ranges follow the first one, which is all we need.
  if (!DeviceIoControl(handle, FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, &first,
                       sizeof first, &returned, nullptr) &&
      GetLastError() != ERROR_MORE_DATA)
    return Fail(EINVAL, false);
  // No range at all means only holes remain.
  if (returned < sizeof first)
    return Fail(ENXIO, false);
  // Offset may fall inside the first range: range at 0 with offset 4096 gives 4096; a range at
  // 131072 gives 131072.
  data = std::max<uint64_t>(offset, static_cast<uint64_t>(first.FileOffset.QuadPart));
  return true;
}

std::FILE *OpenStream(int fd) {
  // Binary mode: bytes are read without CR LF translation.
  return _fdopen(fd, "rb");
}

std::string FolderPathOf(int dirFd) {
  const HANDLE handle = HandleOf(dirFd);
  // Normalized names as the file system keeps them, in drive-letter form with the long-path
  // prefix.
  const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  // First the size needed (with its terminating zero), then the path.
  const DWORD needed = GetFinalPathNameByHandleW(handle, nullptr, 0, flags);
  if (needed == 0)
    return Fail(GetLastError(), std::string());
  std::wstring path(needed, L'\0');
  const DWORD n = GetFinalPathNameByHandleW(handle, path.data(), needed, flags);
  // n counts characters without the zero; n at or above needed means the path grew between calls.
  if (n == 0 || n >= needed)
    return Fail(GetLastError(), std::string());
  path.resize(n);
  // Prefix removed: \\?\C:\work becomes C:\work, and \\?\UNC\host\share becomes \\host\share.
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
    path = L"\\" + path.substr(7);
  else if (path.rfind(L"\\\\?\\", 0) == 0)
    path = path.substr(4);
  if (path.empty())
    return {};
  if (path.back() != L'\\')
    path += L'\\';
  // Returned as UTF-8, as every other name here.
  return toUtf8(path);
}

size_t FileNameStart(const std::string &path) {
  // Either separator counts: a\b/c.txt and a/b\c.txt both give 4.
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? 0 : slash + 1;
}

} // namespace mirel
