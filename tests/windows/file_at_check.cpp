// mirel-file-at-check: files reached through a folder held open (FileAt) and
// the private work folder on Windows, under Wine.
//
//   mirel-file-at-check [PLANTED]   exit code 0 when all checks pass
//
// PLANTED, when given, is a folder (Z:\...) in which the test's command
// planted Unix symbolic links: "filelink" to the file "target" (which holds
// "secret") and "dirlink" to the folder "dir".
#include "platform/FileAt.h"
#include "platform/PrivateFolder.h"
#include "platform/TempFolder.h"
#include "platform/URLDownloadToFile.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include "platform/Utf16_win32.h"

// windows.h names CreateFileW so; the folder's member keeps its own name.
#undef CreateFile

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace mirel;

int failures = 0;

void expect(bool ok, const std::string &what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
  failures += ok ? 0 : 1;
}

void note(const std::string &what) {
  std::printf("note: %s\n", what.c_str());
}

// A descriptor closed at the end of the scope.
struct Fd {
  explicit Fd(int value) : Value(value) {}
  ~Fd() {
    if (Value >= 0)
      CloseFile(Value);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int Value;
};

// The whole file at path, read by path (as another program would).
std::string ReadByPath(const std::string &path) {
  HANDLE file = CreateFileW(toUtf16(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return "<cannot open>";
  std::string bytes;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0)
    bytes.append(buffer, n);
  CloseHandle(file);
  return bytes;
}

void WriteByPath(const std::string &path, const std::string &bytes) {
  HANDLE file =
      CreateFileW(toUtf16(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD n = 0;
  if (file != INVALID_HANDLE_VALUE) {
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    CloseHandle(file);
  }
}

std::string Shown(const std::string &bytes) {
  std::string shown;
  for (char c : bytes)
    shown += c == '\0' ? std::string("\\0") : std::string(1, c);
  return shown;
}

const char *KindName(TFileKind kind) {
  switch (kind) {
  case TFileKind::None:
    return "none";
  case TFileKind::File:
    return "file";
  case TFileKind::Folder:
    return "folder";
  case TFileKind::Other:
    return "other";
  }
  return "?";
}

// --- Files in a folder: offsets, truncation, kinds, identity, rename, remove

void CheckFiles(const TPrivateFolder &folder) {
  const int dir = folder.Fd();
  struct WriteStep {
    uint64_t Offset;
    std::string Bytes;
  };
  struct OffsetCase {
    const char *Name;
    std::vector<WriteStep> Writes;
    std::string Expected;
  };
  const std::vector<OffsetCase> offsets{
      {"in order", {{0, "abc"}, {3, "def"}}, "abcdef"},
      {"backwards", {{4, "efgh"}, {0, "abcd"}}, "abcdefgh"},
      {"overwrite", {{0, "aaaaaa"}, {2, "XY"}}, "aaXYaa"},
      {"past the end", {{0, "ab"}, {5, "cd"}}, std::string("ab\0\0\0cd", 7)},
  };
  std::printf("\n%-14s %-16s %-16s %s\n", "write case", "by path", "ReadAt each 3", "size");
  for (const OffsetCase &c : offsets) {
    RemoveAt(dir, "data");
    const Fd file(OpenFileAt(dir, "data", OpenRead | OpenWrite | OpenCreate | OpenExclusive, 0600));
    bool wrote = file.Value >= 0;
    for (const WriteStep &step : c.Writes)
      wrote = wrote && WriteAt(file.Value, step.Bytes.data(), step.Bytes.size(), step.Offset);
    const std::string byPath = ReadByPath(folder.Path() + "data");
    bool readBack = true;
    for (uint64_t at = 0; at <= c.Expected.size(); at += 3) {
      char buffer[64] = {};
      const int64_t n = ReadAt(file.Value, buffer, sizeof buffer, at);
      readBack = readBack && n == static_cast<int64_t>(c.Expected.size() - at) &&
                 std::string(buffer, static_cast<size_t>(n)) == c.Expected.substr(at);
    }
    TFileStatus st;
    const bool sized =
        StatFile(file.Value, st) && st.Size == c.Expected.size() && st.Kind == TFileKind::File;
    std::printf("%-14s %-16s %-16s %llu\n", c.Name, Shown(byPath).c_str(),
                readBack ? "right" : "WRONG", static_cast<unsigned long long>(st.Size));
    expect(wrote && byPath == c.Expected && readBack && sized,
           std::string("write at offsets, ") + c.Name);
  }

  struct TruncateCase {
    uint64_t Size;
    std::string Expected;
  };
  const std::vector<TruncateCase> truncations{
      {2, "ab"}, {0, ""}, {6, "abcdef"}, {9, std::string("abcdef\0\0\0", 9)}};
  std::printf("\n%-8s %s\n", "truncate", "file by path");
  for (const TruncateCase &c : truncations) {
    WriteByPath(folder.Path() + "data", "abcdef");
    const Fd file(OpenFileAt(dir, "data", OpenRead | OpenWrite));
    const bool ok = file.Value >= 0 && TruncateFile(file.Value, c.Size) && FlushFile(file.Value);
    const std::string byPath = ReadByPath(folder.Path() + "data");
    std::printf("%-8llu %s\n", static_cast<unsigned long long>(c.Size), Shown(byPath).c_str());
    expect(ok && byPath == c.Expected, "truncate to " + std::to_string(c.Size));
  }
  {
    // OpenTruncate empties an existing file as it opens it.
    WriteByPath(folder.Path() + "data", "abcdef");
    const Fd file(OpenFileAt(dir, "data", OpenWrite | OpenTruncate));
    expect(file.Value >= 0 && ReadByPath(folder.Path() + "data").empty(),
           "an open with OpenTruncate empties the file");
  }

  // Kinds and identity.
  WriteByPath(folder.Path() + "one", "1");
  WriteByPath(folder.Path() + "two", "2");
  CreateDirectoryW(toUtf16(folder.Path() + "sub").c_str(), nullptr);
  struct KindCase {
    const char *Name;
    bool Found;
    TFileKind Kind;
  };
  std::printf("\n%-8s %s\n", "name", "StatAt");
  for (const KindCase &c : std::vector<KindCase>{{"one", true, TFileKind::File},
                                                 {"sub", true, TFileKind::Folder},
                                                 {"missing", false, TFileKind::None}}) {
    TFileStatus st;
    errno = 0;
    const bool found = StatAt(dir, c.Name, st);
    std::printf("%-8s %s%s\n", c.Name, found ? KindName(st.Kind) : "not found",
                !found && errno == ENOENT ? " (ENOENT)" : "");
    expect(found == c.Found && (found ? st.Kind == c.Kind : errno == ENOENT),
           std::string("stat gives the kind of ") + c.Name);
  }
  {
    const Fd one(OpenFileAt(dir, "one", OpenRead));
    const Fd again(OpenFileAt(dir, "one", OpenRead));
    TFileIdentity b;
    {
      // Closed before the rename: Windows replaces no file that is open.
      const Fd two(OpenFileAt(dir, "two", OpenRead));
      b = IdentityOf(two.Value);
    }
    const TFileIdentity a = IdentityOf(one.Value);
    std::printf("\nidentity of one: volume %llx index %llx\n",
                static_cast<unsigned long long>(a.Device),
                static_cast<unsigned long long>(a.Inode));
    expect(a.Inode != 0 && a == IdentityOf(again.Value), "two opens of a file: one identity");
    expect(b.Inode != 0 && a != b, "another file: another identity");
    TFileStatus named;
    expect(StatAt(dir, "one", named) && named.Identity == a, "stat by name gives the same");
    // Rename replaces the file at the new name and keeps the identity.
    const bool renamed = RenameAt(dir, "one", "two");
    expect(renamed, "rename within the folder, over a file" +
                        (renamed ? std::string() : " (errno " + std::to_string(errno) + ")"));
    expect(StatAt(dir, "two", named) && named.Identity == a &&
               ReadByPath(folder.Path() + "two") == "1",
           "the renamed file is the one under the new name");
    expect(!StatAt(dir, "one", named) && errno == ENOENT, "and the old name is free");
    expect(!RenameAt(dir, "two", "..\\escape") && errno == EINVAL,
           "a new name with a folder part is refused");
  }
  {
    // The engine reads the file while we write it.
    const Fd file(OpenFileAt(dir, "shared", OpenWrite | OpenCreate, 0600));
    WriteAt(file.Value, "part", 4, 0);
    expect(file.Value >= 0 && ReadByPath(folder.Path() + "shared") == "part",
           "another handle reads a file we have open for writing");
  }
  {
    // Remove: a file goes, a folder stays; an empty folder goes with
    // RemoveFolderAt.
    const Fd held(OpenFileAt(dir, "two", OpenRead));
    expect(RemoveAt(dir, "two"), "a file is removed while it is open");
    TFileStatus st;
    const bool gone = !StatAt(dir, "two", st) && errno == ENOENT;
    if (!gone)
      note("the name of a removed file that is still open stays until it is closed");
    const Fd created(OpenFileAt(dir, "two", OpenWrite | OpenCreate | OpenExclusive, 0600));
    if (created.Value < 0)
      note("a new file cannot take the name yet (delete pending)");
    expect(!RemoveAt(dir, "sub") && errno == EISDIR, "RemoveAt leaves a folder (EISDIR)");
    expect(RemoveFolderAt(dir, "sub") && !StatAt(dir, "sub", st), "RemoveFolderAt removes it");
    expect(!RemoveAt(dir, "missing") && errno == ENOENT, "removing nothing: ENOENT");
  }
  {
    // Creating over an existing name.
    const Fd first(OpenFileAt(dir, "excl", OpenWrite | OpenCreate | OpenExclusive, 0600));
    const Fd second(OpenFileAt(dir, "excl", OpenWrite | OpenCreate | OpenExclusive, 0600));
    expect(first.Value >= 0 && second.Value < 0 && errno == EEXIST,
           "OpenExclusive fails with EEXIST on a taken name");
    const Fd missing(OpenFileAt(dir, "nothing", OpenRead));
    expect(missing.Value < 0 && errno == ENOENT, "opening nothing: ENOENT");
  }
  {
    // Through the private folder's own calls.
    const Fd made(folder.CreateFile("created", 0644));
    expect(made.Value >= 0 && WriteAt(made.Value, "new", 3, 0), "CreateFile makes a file");
    const Fd read(folder.OpenFile("created"));
    char buffer[8] = {};
    expect(read.Value >= 0 && ReadAt(read.Value, buffer, sizeof buffer, 0) == 3,
           "OpenFile reads it");
    CreateDirectoryW(toUtf16(folder.Path() + "afolder").c_str(), nullptr);
    expect(folder.OpenFile("afolder") < 0, "OpenFile refuses a folder");
    expect(!folder.ClearName("afolder"), "ClearName leaves a folder in the way (false)");
  }
  expect(FolderPathOf(dir) == folder.Path() ||
             FolderPathOf(dir).size() == folder.Path().size(), // a short or long form
         "the folder's path from its descriptor: " + FolderPathOf(dir));
}

// --- The fetch into a folder: the folder's path from its handle, then the
// path-based fetch; nothing listens on the port, so nothing may stay.

void CheckFetchAt(const TPrivateFolder &folder) {
  const int dir = folder.Fd();
  const int32_t badName = URLDownloadToFileAt("http://127.0.0.1:9/x", dir, "..\\out", nullptr);
  expect(badName == INET_E_CANNOT_WRITE_FILE, "a fetch to a name with a folder part is refused");
  const int32_t badUrl = URLDownloadToFileAt("ftp://127.0.0.1/x", dir, "fetched", nullptr);
  expect(badUrl != S_OK, "a fetch of another scheme fails");
  WriteByPath(folder.Path() + "fetched", "old");
  const int32_t refused = URLDownloadToFileAt("http://127.0.0.1:9/x", dir, "fetched", nullptr);
  TFileStatus st;
  expect(refused != S_OK && ReadByPath(folder.Path() + "fetched") == "old" &&
             !StatAt(dir, PartialFileName("fetched"), st),
         "a failed fetch leaves the file as it was and no partial file");
}

// --- Links: symbolic links and junctions made through the Windows API -----

// The mount point (junction) layout of REPARSE_DATA_BUFFER.
struct MountPointBuffer {
  DWORD ReparseTag;
  WORD ReparseDataLength;
  WORD Reserved;
  WORD SubstituteNameOffset;
  WORD SubstituteNameLength;
  WORD PrintNameOffset;
  WORD PrintNameLength;
  wchar_t PathBuffer[512];
};

bool MakeJunction(const std::string &link, const std::string &target) {
  const std::wstring wideLink = toUtf16(link);
  if (!CreateDirectoryW(wideLink.c_str(), nullptr))
    return false;
  HANDLE dir = CreateFileW(wideLink.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (dir == INVALID_HANDLE_VALUE)
    return false;
  const std::wstring substitute = L"\\??\\" + toUtf16(target);
  const std::wstring print = toUtf16(target);
  MountPointBuffer buffer = {};
  buffer.ReparseTag = IO_REPARSE_TAG_MOUNT_POINT;
  buffer.SubstituteNameLength = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  buffer.PrintNameOffset = static_cast<WORD>(buffer.SubstituteNameLength + sizeof(wchar_t));
  buffer.PrintNameLength = static_cast<WORD>(print.size() * sizeof(wchar_t));
  std::memcpy(buffer.PathBuffer, substitute.c_str(), buffer.SubstituteNameLength);
  std::memcpy(reinterpret_cast<char *>(buffer.PathBuffer) + buffer.PrintNameOffset, print.c_str(),
              buffer.PrintNameLength);
  buffer.ReparseDataLength =
      static_cast<WORD>(8 + buffer.PrintNameOffset + buffer.PrintNameLength + sizeof(wchar_t));
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(dir, FSCTL_SET_REPARSE_POINT, &buffer,
                                  8 + buffer.ReparseDataLength, nullptr, 0, &returned, nullptr);
  CloseHandle(dir);
  return ok != FALSE;
}

bool IsReparsePoint(const std::string &path) {
  const DWORD attributes = GetFileAttributesW(toUtf16(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The link checks on a folder with a link "filelink" to target (a file
// holding "secret") and, when folderLink, "dirlink" to a folder "dir".
void CheckLinks(const std::string &how, const TPrivateFolder &folder, const std::string &target,
                bool folderLink) {
  const int dir = folder.Fd();
  TFileStatus st;
  expect(StatAt(dir, "filelink", st) && st.Kind == TFileKind::Other,
         how + ": stat sees the file link itself (kind other)");
  const Fd read(OpenFileAt(dir, "filelink", OpenRead));
  expect(read.Value < 0 && errno == ELOOP, how + ": open for reading refuses it (ELOOP)");
  const Fd write(OpenFileAt(dir, "filelink", OpenWrite | OpenTruncate));
  expect(write.Value < 0 && ReadByPath(target) == "secret",
         how + ": open with truncation refuses it, the target keeps its bytes");
  expect(folder.OpenFile("filelink") < 0, how + ": OpenFile refuses it");
  const Fd created(folder.CreateFile("filelink", 0644));
  const bool replaced = created.Value >= 0 && WriteAt(created.Value, "ours", 4, 0);
  expect(replaced && ReadByPath(target) == "secret" && StatAt(dir, "filelink", st) &&
             st.Kind == TFileKind::File,
         how + ": CreateFile removes the link and makes a file in its place");
  if (folderLink) {
    expect(StatAt(dir, "dirlink", st) && st.Kind == TFileKind::Other,
           how + ": stat sees the folder link itself");
    const Fd opened(OpenFolderAt(dir, "dirlink"));
    expect(opened.Value < 0, how + ": OpenFolderAt refuses the folder link");
    TPrivateFolder sub = folder.OpenSub("dirlink");
    expect(sub.IsOpen() && StatAt(dir, "dirlink", st) && st.Kind == TFileKind::Folder &&
               StatAt(dir, "dir", st) && st.Kind == TFileKind::Folder,
           how + ": OpenSub removes the folder link and makes a private folder there");
  }
}

void CheckWindowsLinks(const TPrivateFolder &folder) {
  const std::string target = folder.Path() + "target";
  WriteByPath(target, "secret");
  CreateDirectoryW(toUtf16(folder.Path() + "dir").c_str(), nullptr);
  const std::string fileLink = folder.Path() + "filelink";
  const BOOL symlinkMade = CreateSymbolicLinkW(toUtf16(fileLink).c_str(), toUtf16(target).c_str(),
                                               SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const bool symlink = IsReparsePoint(fileLink);
  std::printf("\nCreateSymbolicLinkW: returned %s, reparse point there: %s\n",
              symlinkMade ? "TRUE" : "FALSE", symlink ? "yes" : "no");
  const bool junction = MakeJunction(folder.Path() + "dirlink", folder.Path() + "dir") &&
                        IsReparsePoint(folder.Path() + "dirlink");
  std::printf("junction (FSCTL_SET_REPARSE_POINT): %s\n", junction ? "made" : "not supported");
  if (symlink)
    CheckLinks("Windows symbolic link", folder, target, junction);
  else
    note("this Wine makes no symbolic link: the Windows link checks are skipped");
  if (junction && !symlink) {
    TFileStatus st;
    expect(StatAt(folder.Fd(), "dirlink", st) && st.Kind == TFileKind::Other,
           "junction: stat sees it itself");
    TPrivateFolder sub = folder.OpenSub("dirlink");
    expect(sub.IsOpen() && StatAt(folder.Fd(), "dirlink", st) && st.Kind == TFileKind::Folder,
           "junction: OpenSub removes it and makes a private folder there");
  }
  if (junction) {
    // A work folder that is a junction is refused.
    CreateDirectoryW(toUtf16(folder.Path() + "real").c_str(), nullptr);
    MakeJunction(folder.Path() + "junction", folder.Path() + "real");
    const TPrivateFolder viaJunction = TPrivateFolder::Open(folder.Path(), "junction");
    expect(!viaJunction.IsOpen() && viaJunction.Refused(), "a junction as work folder is refused");
  } else {
    note("this Wine makes no junction: the junction checks are skipped");
  }
}

// --- The private folder ----------------------------------------------------

std::vector<BYTE> UserSid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  const PSID sid = reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid;
  return std::vector<BYTE>(static_cast<BYTE *>(sid), static_cast<BYTE *>(sid) + GetLengthSid(sid));
}

std::string SidText(PSID sid) {
  wchar_t *text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text))
    return "?";
  std::string result = toUtf8(text);
  LocalFree(text);
  return result;
}

bool OnWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void CheckPrivateFolder(const std::string &temp, const std::string &name) {
  std::vector<BYTE> user = UserSid();
  std::printf("\nuser: %s\n", SidText(user.data()).c_str());
  TPrivateFolder folder = TPrivateFolder::Open(temp, name);
  expect(folder.IsOpen() && folder.Path() == temp + name + "\\",
         "a new private folder is made and opened: " + folder.Path());
  if (!folder.IsOpen())
    return;

  // Its security, read back from a handle of our own.
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD read = GetNamedSecurityInfoW(toUtf16(folder.Path()).c_str(), SE_FILE_OBJECT,
                                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                           &owner, nullptr, &dacl, nullptr, &descriptor);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (read == ERROR_SUCCESS)
    GetSecurityDescriptorControl(descriptor, &control, &revision);
  wchar_t *sddl = nullptr;
  if (read == ERROR_SUCCESS &&
      ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
          &sddl, nullptr)) {
    std::printf("security of the new folder: %s\n", toUtf8(sddl).c_str());
    LocalFree(sddl);
  }
  bool userFull = false, systemFull = false, others = false;
  std::printf("%-48s %-10s %s\n", "ACE", "mask", "flags");
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void *ace = nullptr;
    GetAce(dacl, i, &ace);
    const auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(ace);
    const PSID sid = const_cast<DWORD *>(&allowed->SidStart);
    std::printf("%-48s %08lx   %02x\n", SidText(sid).c_str(), allowed->Mask,
                allowed->Header.AceFlags);
    const bool full = allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
                      (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
    if (EqualSid(sid, user.data()))
      userFull = userFull || full;
    else if (IsWellKnownSid(sid, WinLocalSystemSid))
      systemFull = systemFull || full;
    else
      others = true;
  }
  expect(read == ERROR_SUCCESS && owner != nullptr && EqualSid(owner, user.data()),
         "its owner is the user");
  expect(dacl != nullptr && userFull && systemFull && !others,
         "its DACL grants full control to the user and SYSTEM, and to no one else");
  if ((control & SE_DACL_PROTECTED) == 0 && OnWine())
    note("this Wine keeps no protected flag (it derives a folder's DACL from its Unix mode)");
  else
    expect((control & SE_DACL_PROTECTED) != 0, "its DACL is protected from inheritance");
  if (descriptor != nullptr)
    LocalFree(descriptor);

  const TPrivateFolder again = TPrivateFolder::Open(temp, name);
  expect(again.IsOpen() && !again.Refused(), "the folder, made before, is taken again");
  const TPrivateFolder copy = folder.Duplicate();
  expect(copy.IsOpen() && copy.Path() == folder.Path() &&
             IdentityOf(copy.Fd()) == IdentityOf(folder.Fd()),
         "Duplicate holds the same folder");
  const TPrivateFolder sub = folder.OpenSub("engine");
  expect(sub.IsOpen() && sub.Path() == folder.Path() + "engine\\", "OpenSub makes a subfolder");

  // Folders that others may change are refused.
  struct OpenFolderCase {
    const char *Name;
    const wchar_t *Sddl; // %ls: the user's SID
    bool Taken;
    // What the security read back must show for the case to be there at
    // all (Wine holds only what a Unix mode can say).
    const char *Shows;
  };
  const std::wstring me = toUtf16(SidText(user.data()));
  const std::vector<OpenFolderCase> cases{
      {"everyone-write", L"O:%lsD:P(A;OICI;FA;;;%ls)(A;OICI;FA;;;WD)", false, ";;;WD)"},
      {"users-change", L"O:%lsD:P(A;OICI;FA;;;%ls)(A;OICI;0x1301bf;;;BU)", false, ";;;BU)"},
      {"everyone-read", L"O:%lsD:P(A;OICI;FA;;;%ls)(A;OICI;FR;;;WD)", true, ";;;WD)"},
      {"admins-full", L"O:%lsD:P(A;OICI;FA;;;%ls)(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", true, ";;;BA)"},
      {"null-dacl", L"O:%lsD:NO_ACCESS_CONTROL", false, "NO_ACCESS_CONTROL"},
  };
  std::printf("\n%-16s %-8s %s\n", "existing folder", "taken", "security read back");
  for (const OpenFolderCase &c : cases) {
    wchar_t text[512];
    swprintf(text, 512, c.Sddl, me.c_str(), me.c_str());
    PSECURITY_DESCRIPTOR wanted = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &wanted,
                                                              nullptr)) {
      expect(false, std::string("the security of ") + c.Name + " is understood");
      continue;
    }
    BOOL present = FALSE, defaulted = FALSE;
    PACL wantedDacl = nullptr;
    GetSecurityDescriptorDacl(wanted, &present, &wantedDacl, &defaulted);
    const std::string path = folder.Path() + c.Name;
    // Set after the folder is made: a new folder's rights pass through the
    // umask under Wine.
    const bool made =
        CreateDirectoryW(toUtf16(path).c_str(), nullptr) &&
        SetNamedSecurityInfoW(toUtf16(path).data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, wantedDacl, nullptr) == ERROR_SUCCESS;
    LocalFree(wanted);
    PSECURITY_DESCRIPTOR back = nullptr;
    std::string shown = "?";
    if (GetNamedSecurityInfoW(toUtf16(path).c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &back) == ERROR_SUCCESS) {
      wchar_t *backText = nullptr;
      if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
              back, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
              &backText, nullptr)) {
        shown = toUtf8(backText);
        LocalFree(backText);
      }
      LocalFree(back);
    }
    const TPrivateFolder existing = TPrivateFolder::Open(folder.Path(), c.Name);
    std::printf("%-16s %-8s %s\n", c.Name, existing.IsOpen() ? "yes" : "no", shown.c_str());
    if (made && shown.find(c.Shows) == std::string::npos && OnWine()) {
      note(std::string("this Wine cannot hold the security of ") + c.Name + " (no " + c.Shows +
           " in what it reads back): not judged");
      continue;
    }
    expect(made && existing.IsOpen() == c.Taken && existing.Refused() == !c.Taken,
           std::string("existing folder ") + c.Name + (c.Taken ? " is taken" : " is refused"));
  }
  {
    WriteByPath(folder.Path() + "afile", "x");
    const TPrivateFolder onFile = TPrivateFolder::Open(folder.Path(), "afile");
    expect(!onFile.IsOpen() && onFile.Refused(), "a file under the folder's name is refused");
    const TPrivateFolder noParent = TPrivateFolder::Open(folder.Path() + "missing\\", "x");
    expect(!noParent.IsOpen() && !noParent.Refused(),
           "a folder that cannot be made is neither open nor refused");
  }

  CheckFiles(folder);
  CheckFetchAt(folder);
  CheckWindowsLinks(folder);
}

void CheckPlanted(const std::string &planted) {
  // Unix links planted beside Wine: how Wine shows them, and that none is
  // followed.
  const int dir = OpenFolder(planted);
  expect(dir >= 0, "the folder with planted Unix links opens: " + planted);
  if (dir < 0)
    return;
  TFileStatus st;
  const bool seen = StatAt(dir, "filelink", st);
  std::printf("\nplanted Unix link to a file: StatAt %s, kind %s, reparse attribute %s\n",
              seen ? "ok" : "fails", seen ? KindName(st.Kind) : "-",
              IsReparsePoint(planted + "\\filelink") ? "yes" : "no");
  const Fd read(OpenFileAt(dir, "filelink", OpenRead));
  char buffer[16] = {};
  const int64_t n = read.Value >= 0 ? ReadAt(read.Value, buffer, sizeof buffer, 0) : -1;
  const std::string readText =
      read.Value >= 0 ? "read \"" + std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0) + "\""
                      : std::string("refused");
  std::printf("open for reading: %s\n", readText.c_str());
  const std::string target = planted + "\\target";
  const Fd write(OpenFileAt(dir, "filelink", OpenWrite | OpenTruncate));
  if (write.Value >= 0)
    WriteAt(write.Value, "overwritten", 11, 0);
  const bool followed = ReadByPath(target) != "secret\n";
  std::printf("open for writing: %s; target %s\n", write.Value >= 0 ? "opened" : "refused",
              followed ? "CHANGED" : "unchanged");
  if (seen && st.Kind == TFileKind::Other) {
    expect(read.Value < 0 && write.Value < 0 && !followed,
           "a planted Unix link is seen as a link and never followed");
  } else {
    note("this Wine shows a planted Unix link as its target (no reparse point): "
         "opening it reaches the target, which no Windows system does; only links made "
         "through the Windows API can be refused here");
  }
  CloseFile(dir);
}

} // namespace

int wmain(int argc, wchar_t **argv) {
  const std::string temp = GetTempFolder();
  std::printf("temp folder: %s\n", temp.c_str());
  expect(!temp.empty() && temp.back() == '\\', "the temp folder ends in a backslash");
  const DWORD attributes = GetFileAttributesW(toUtf16(temp).c_str());
  expect(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
         "and is a folder");

  const std::string name = "mirel-file-at-check-" + std::to_string(GetCurrentProcessId());
  CheckPrivateFolder(temp, name);
  if (argc > 1)
    CheckPlanted(toUtf8(argv[1]));

  std::printf("\n%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
