#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/types.h>

namespace mirel {

// Files reached through a folder held open (its descriptor), the way the
// work folder reaches its files: a link under a name is never followed and
// the folder cannot be swapped under us. Descriptors are ints on every
// system; on Windows they are C runtime descriptors over a HANDLE (a folder
// is a directory handle), so _get_osfhandle gives the handle back. Names
// are single file names; a failure returns -1 or false with errno set.

// Relative to this "folder", names are paths from the current folder, as
// with AT_FDCWD (whose value it has).
constexpr int CurrentFolder = -100;

enum TOpenFlags : unsigned {
  OpenRead = 1u << 0,
  OpenWrite = 1u << 1,
  OpenCreate = 1u << 2,      // made when missing (mode on POSIX)
  OpenExclusive = 1u << 3,   // with OpenCreate: fails with EEXIST when the name is taken
  OpenTruncate = 1u << 4,    // an existing file is emptied
  OpenNonBlocking = 1u << 5, // a pipe under the name does not block the open
};

// Opens name in the folder, never through a link: a link (on Windows a
// reparse point) under the name fails with ELOOP. Not inherited by child
// processes. On Windows others may read, write and delete while it is open.
int OpenFileAt(int dirFd, const std::string &name, unsigned flags, mode_t mode = 0);

// Opens a folder by its path (links on the way are followed), for the
// functions here; ENOTDIR when it is not a folder.
int OpenFolder(const std::string &path);

// Opens the folder name inside dirFd, refusing a link and anything that is
// not a folder.
int OpenFolderAt(int dirFd, const std::string &name);

bool CloseFile(int fd);

// A second descriptor on the same open file or folder, not inherited by
// child processes; -1 on failure.
int DuplicateFile(int fd);

// Makes reads and writes on fd wait again after an OpenNonBlocking open.
// Windows has no such mode on files: nothing to do there, and true.
bool SetBlocking(int fd);

enum class TFileKind { None, File, Folder, Other };

// What tells one file from another: device and inode, or on Windows the
// volume serial number and the file index. Zero when unknown.
struct TFileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  bool operator==(const TFileIdentity &) const = default;
};

struct TFileStatus {
  TFileKind Kind = TFileKind::None;
  uint64_t Size = 0;
  TFileIdentity Identity;
  // How many names the file has: above 1, a write through one changes all.
  uint32_t Links = 1;
};

// The file open on fd.
bool StatFile(int fd, TFileStatus &status);

// What is under name in the folder, a link itself (Other) rather than its
// target; false with ENOENT when there is nothing.
bool StatAt(int dirFd, const std::string &name, TFileStatus &status);

// The identity of the file open on fd; zero when it cannot be had.
TFileIdentity IdentityOf(int fd);

// Removes name from the folder: a link itself, never its target; a folder
// under the name stays (EISDIR).
bool RemoveAt(int dirFd, const std::string &name);

// Removes the empty folder name.
bool RemoveFolderAt(int dirFd, const std::string &name);

// Renames from to to within the folder, replacing a file (or link) at to.
bool RenameAt(int dirFd, const std::string &from, const std::string &to);

// Reads up to size bytes at offset: the count read, 0 at the end of the
// file, -1 on failure (EINTR included: the caller tries again).
int64_t ReadAt(int fd, void *buffer, size_t size, uint64_t offset);

// Writes all of data at offset, retrying short writes.
bool WriteAt(int fd, const void *data, size_t size, uint64_t offset);

bool TruncateFile(int fd, uint64_t size);

// Waits until what was written has reached the disk.
bool FlushFile(int fd);

// Sets the permission bits (fchmod). Windows keeps no such bits: nothing
// to set there, and true.
bool SetFileMode(int fd, mode_t mode);

// Where the first data at or after offset starts, holes of a sparse file
// skipped: false with ENXIO when only holes follow up to the end of the
// file, with another errno when the system cannot tell.
bool NextDataAt(int fd, uint64_t offset, uint64_t &data);

// A stdio stream reading the file open on fd, binary; on success the
// stream owns fd (fclose closes it).
std::FILE *OpenStream(int fd);

// The folder's full path with a trailing separator, as the system has it
// now; empty when it cannot be had.
std::string FolderPathOf(int dirFd);

// Where the last name of path starts: after its last separator ("/", on
// Windows "\\" too); 0 when the path has no folder part.
size_t FileNameStart(const std::string &path);

} // namespace mirel
