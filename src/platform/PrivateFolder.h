#pragma once

#include "platform/FileAt.h"

#include <string>
#include <sys/types.h>

namespace mirel {

// A folder that only this user can change, held open. Files in it are reached
// through the folder's descriptor, so a link that someone planted under one of
// its names is never followed, and the folder cannot be swapped for another
// one behind our back. On Windows the descriptor is a C runtime one over the
// folder's handle (see platform/FileAt.h), "private" is read from the
// folder's owner and DACL, and paths use "\\".
class TPrivateFolder {
public:
  TPrivateFolder() = default;
  ~TPrivateFolder();
  TPrivateFolder(TPrivateFolder &&other) noexcept;
  TPrivateFolder &operator=(TPrivateFolder &&other) noexcept;
  TPrivateFolder(const TPrivateFolder &) = delete;
  TPrivateFolder &operator=(const TPrivateFolder &) = delete;

  // Opens parentFolder + name (parentFolder ends in "/"), making the folder
  // with mode 0700 when it is missing (on Windows: with a protected DACL that
  // grants this user and SYSTEM alone). An existing folder is taken only when
  // it is a real folder (not a link or junction), owned by this user and
  // writable by no one else (on Windows: no ACE lets anyone but this user,
  // SYSTEM or the Administrators write, delete or change its owner or
  // permissions); otherwise the result is not open and Refused() is true. A
  // folder that cannot be made or opened at all is not open and not refused.
  static TPrivateFolder Open(const std::string &parentFolder, const std::string &name);
  // The same for a folder inside this one, reached through its descriptor;
  // a link found under the name is removed and the folder made in its place.
  TPrivateFolder OpenSub(const std::string &name) const;
  // A second handle on the same folder.
  TPrivateFolder Duplicate() const;

  bool IsOpen() const { return Fd_ >= 0; }
  bool Refused() const { return Refused_; }
  int Fd() const { return Fd_; }
  // The folder's path, with its trailing "/" ("\\" on Windows); empty when
  // not open.
  const std::string &Path() const { return Path_; }

  // Makes sure that whatever is found under name is a plain file or nothing:
  // a link, pipe, socket or device there is removed, never followed. False
  // when something else (a folder) stays in the way.
  bool ClearName(const std::string &name) const;

  // Opens name for writing from its start, replacing its content. An existing
  // plain file is truncated (a program that is running cannot be rewritten);
  // anything else under the name is removed and the file made anew with
  // O_EXCL. Returns the descriptor (close-on-exec) or -1.
  int CreateFile(const std::string &name, mode_t mode) const;

  // Opens an existing plain file for reading, never through a link; -1 when
  // there is none.
  int OpenFile(const std::string &name) const;

private:
  // name relative to dirFd; path is the same folder's full path.
  static TPrivateFolder OpenAt(int dirFd, const std::string &name, const std::string &path);

  // The primitives, one implementation per OS (PrivateFolder_posix.cpp,
  // PrivateFolder_win32.cpp); the rest is written once on top of them.
  // Makes the folder name in dirFd private from the start; false when it
  // could not be made (it may be there already).
  static bool MakeFolderAt(int dirFd, const std::string &name);
  // Whether the folder open on fd is owned by this user and no one else may
  // change what is in it.
  static bool IsPrivate(int fd);
  // Whether a link (on Windows any reparse point) is under name.
  static bool IsLinkAt(int dirFd, const std::string &name);
  // What ends a folder's path.
  static const char Separator;

  int Fd_ = -1;
  bool Refused_ = false;
  std::string Path_;
};

// CreateFile for a folder given by any descriptor (CurrentFolder for the
// current folder). TFileIdentity and IdentityOf, which tell whether a file
// was replaced, come from platform/FileAt.h.
int CreateFileAt(int dirFd, const std::string &name, mode_t mode);

} // namespace mirel
