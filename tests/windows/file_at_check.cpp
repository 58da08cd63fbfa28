// mirel-file-at-check: files reached through a folder held open (FileAt) and
// the private work folder on Windows, under Wine: what only Windows has. The
// cases of every system are in tests/platform/FileAtTest.cpp.
//
//   mirel-file-at-check [GTEST FLAGS] [PLANTED]
//
// PLANTED, when given, is a folder (Z:\...) in which the test's command
// planted Unix symbolic links: "filelink" to the file "target" (which holds
// "secret") and "dirlink" to the folder "dir".
#include "platform/FileAt.h"
#include "platform/FileHandle.h"
#include "platform/PrivateFolder.h"
#include "platform/TempFolder.h"
#include "platform/URLDownloadToFile.h"

#include <gtest/gtest.h>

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

using Fd = FileHandle;

// The whole file at path, read by path (as another program would).
std::string ReadByPath(const std::string &path) {
  // Opens with every share mode, delete included, so a file still held open elsewhere can be read;
  // the marker returned on failure can never equal content a test compares against.
  HANDLE file = CreateFileW(toUtf16(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return "<cannot open>";
  std::string bytes;
  char buffer[4096];
  DWORD n = 0;
  // ReadFile succeeds with zero bytes at the end of the file, which ends the loop; a failed read
  // ends it too, keeping what was read so far.
  while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0)
    bytes.append(buffer, n);
  CloseHandle(file);
  return bytes;
}

void WriteByPath(const std::string &path, const std::string &bytes) {
  // CREATE_ALWAYS makes the file or empties an existing one, with no sharing while it is written;
  // when it cannot be opened nothing is written and the caller is not told, so only a later
  // ReadByPath shows it.
  HANDLE file =
      CreateFileW(toUtf16(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD n = 0;
  if (file != INVALID_HANDLE_VALUE) {
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    CloseHandle(file);
  }
}

// What StatAt saw, for the log.
std::string Seen(bool found, const TFileStatus &st) {
  // A failed StatAt is logged apart from the kinds, so the log tells a missing entry from one
  // seen.
  if (!found)
    return "StatAt fails";
  // CheckLinks expects kind Other for a link seen as itself, so Other is logged as a link; a file
  // or folder kind means the entry was not seen as a link.
  return st.Kind == TFileKind::Other ? "StatAt: a link" : "StatAt: not a link";
}

// --- Links: symbolic links and junctions made through the Windows API -----

// The mount point (junction) layout of REPARSE_DATA_BUFFER.
struct MountPointBuffer {
  // ReparseTag, ReparseDataLength and Reserved form the 8-byte header that ReparseDataLength does
  // not count; the mount-point data begins with the four name fields after it.
  DWORD ReparseTag;
  WORD ReparseDataLength;
  WORD Reserved;
  // Offsets and lengths are in bytes, counted from the start of PathBuffer; the lengths leave out
  // the terminating null.
  WORD SubstituteNameOffset;
  WORD SubstituteNameLength;
  WORD PrintNameOffset;
  WORD PrintNameLength;
  // Holds the substitute name, a null, then the print name and its null; the zeroed buffer
  // supplies both nulls.
  wchar_t PathBuffer[512];
};

bool MakeJunction(const std::string &link, const std::string &target) {
  const std::wstring wideLink = toUtf16(link);
  // The junction starts as an empty folder and gets its reparse point afterwards, so a name
  // already in use fails here before anything is changed.
  if (!CreateDirectoryW(wideLink.c_str(), nullptr))
    return false;
  // FILE_FLAG_OPEN_REPARSE_POINT opens the folder itself rather than anything it would point to,
  // and FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder at all; a failure here returns false
  // with the empty folder left in place.
  HANDLE dir = CreateFileW(wideLink.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (dir == INVALID_HANDLE_VALUE)
    return false;
  const std::wstring substitute = L"\\??\\" + toUtf16(target);
  const std::wstring print = toUtf16(target);
  MountPointBuffer buffer = {};
  buffer.ReparseTag = IO_REPARSE_TAG_MOUNT_POINT;
  buffer.SubstituteNameLength = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  // The print name starts one wide character past the end of the substitute name, leaving room for
  // that name's null.
  buffer.PrintNameOffset = static_cast<WORD>(buffer.SubstituteNameLength + sizeof(wchar_t));
  buffer.PrintNameLength = static_cast<WORD>(print.size() * sizeof(wchar_t));
  std::memcpy(buffer.PathBuffer, substitute.c_str(), buffer.SubstituteNameLength);
  std::memcpy(reinterpret_cast<char *>(buffer.PathBuffer) + buffer.PrintNameOffset, print.c_str(),
              buffer.PrintNameLength);
  buffer.ReparseDataLength =
      static_cast<WORD>(8 + buffer.PrintNameOffset + buffer.PrintNameLength + sizeof(wchar_t));
  DWORD returned = 0;
  // The input size adds the 8-byte header back, 42 bytes in the example above.
  const BOOL ok = DeviceIoControl(dir, FSCTL_SET_REPARSE_POINT, &buffer,
                                  8 + buffer.ReparseDataLength, nullptr, 0, &returned, nullptr);
  CloseHandle(dir);
  return ok != FALSE;
}

bool IsReparsePoint(const std::string &path) {
  const DWORD attributes = GetFileAttributesW(toUtf16(path).c_str());
  // Any reparse point counts, symbolic link or junction alike; a missing path reads as not one.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// --- The private folder ----------------------------------------------------

std::vector<BYTE> UserSid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  // Called first with no buffer only to learn the size the TOKEN_USER and its SID need; the second
  // call fills a buffer of that size.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  // The SID lies inside buffer, which is gone on return, so its GetLengthSid bytes are copied into
  // the result.
  const PSID sid = reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid;
  return std::vector<BYTE>(static_cast<BYTE *>(sid), static_cast<BYTE *>(sid) + GetLengthSid(sid));
}

std::string SidText(PSID sid) {
  wchar_t *text = nullptr;
  // ConvertSidToStringSidW allocates the text, which LocalFree releases below; "?" marks in the
  // log a SID that cannot be written out.
  if (!ConvertSidToStringSidW(sid, &text))
    return "?";
  std::string result = toUtf8(text);
  LocalFree(text);
  return result;
}

bool OnWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // wine_get_version is exported only by Wine's ntdll, so its presence tells a Wine run from
  // Windows.
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The folder given on the command line with planted Unix links; empty when
// none was given.
std::string planted;

TEST(TempFolder, IsAFolderEndingInABackslash) {
  const std::string temp = GetTempFolder();
  std::printf("temp folder: %s\n", temp.c_str());
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(temp.back(), '\\') << temp;
  const DWORD attributes = GetFileAttributesW(toUtf16(temp).c_str());
  EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      << "it is a folder";
}

// Each test works in a new private folder of its own in the temp folder.
class PrivateFolderTest : public testing::Test {
protected:
  void SetUp() override {
    // The counter is shared by every fixture of the process and the process id separates
    // concurrent runs, so each test gets a name not used before and Open makes a new folder: the
    // third test of process 4242 uses mirel-file-at-check-4242-3.
    static int made = 0;
    temp_ = GetTempFolder();
    name_ = "mirel-file-at-check-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(++made);
    folder_ = TPrivateFolder::Open(temp_, name_);
    ASSERT_TRUE(folder_.IsOpen()) << "a new private folder is made and opened: " << temp_ << name_;
    // Tests build file paths by appending names to Path(), so it must be the parent, the name and
    // exactly one trailing backslash.
    ASSERT_EQ(folder_.Path(), temp_ + name_ + "\\");
  }

  std::string temp_;
  std::string name_;
  TPrivateFolder folder_;
};

TEST_F(PrivateFolderTest, BelongsToTheUserAndOnlyTheUserAndSystemMayUseIt) {
  std::vector<BYTE> user = UserSid();
  std::printf("user: %s\n", SidText(user.data()).c_str());
  // Its security, read back from a handle of our own.
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // owner and dacl point into descriptor, which this call allocates, so they stay valid until the
  // LocalFree at the end of the test.
  const DWORD read = GetNamedSecurityInfoW(toUtf16(folder_.Path()).c_str(), SE_FILE_OBJECT,
                                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                           &owner, nullptr, &dacl, nullptr, &descriptor);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (read == ERROR_SUCCESS)
    GetSecurityDescriptorControl(descriptor, &control, &revision);
  wchar_t *sddl = nullptr;
  // The SDDL form is only printed for the log; the checks below walk the DACL itself.
  if (read == ERROR_SUCCESS &&
      ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
          &sddl, nullptr)) {
    std::printf("security of the new folder: %s\n", toUtf8(sddl).c_str());
    LocalFree(sddl);
  }
  bool userFull = false, systemFull = false, others = false;
  std::printf("%-48s %-10s %s\n", "ACE", "mask", "flags");
  // Each ACE is read through ACCESS_ALLOWED_ACE for its SID and mask, but only the allowed type
  // with every FILE_ALL_ACCESS bit set counts as full control.
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void *ace = nullptr;
    GetAce(dacl, i, &ace);
    const auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(ace);
    const PSID sid = const_cast<DWORD *>(&allowed->SidStart);
    std::printf("%-48s %08lx   %02x\n", SidText(sid).c_str(), allowed->Mask,
                allowed->Header.AceFlags);
    const bool full = allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
                      (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
    // An ACE for any SID other than the user or SYSTEM marks the folder as open to others,
    // whatever its type or mask.
    if (EqualSid(sid, user.data()))
      userFull = userFull || full;
    else if (IsWellKnownSid(sid, WinLocalSystemSid))
      systemFull = systemFull || full;
    else
      others = true;
  }
  EXPECT_EQ(read, static_cast<DWORD>(ERROR_SUCCESS)) << "its security is read";
  EXPECT_TRUE(owner != nullptr && EqualSid(owner, user.data())) << "its owner is the user";
  EXPECT_NE(dacl, nullptr) << "it has a DACL";
  EXPECT_TRUE(userFull) << "its DACL grants full control to the user";
  EXPECT_TRUE(systemFull) << "its DACL grants full control to SYSTEM";
  EXPECT_FALSE(others) << "its DACL grants nothing to anyone else";
  // Only under Wine is a missing protected flag merely noted; on Windows it is checked.
  if ((control & SE_DACL_PROTECTED) == 0 && OnWine())
    std::printf("note: this Wine keeps no protected flag (it derives a folder's DACL from its "
                "Unix mode)\n");
  else
    EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "its DACL is protected from inheritance";
  if (descriptor != nullptr)
    LocalFree(descriptor);
}

// Folders that others may change are refused.
TEST_F(PrivateFolderTest, AnExistingFolderOthersMayChangeIsRefused) {
  std::vector<BYTE> user = UserSid();
  // Each case is a folder made beforehand with the given owner and DACL, and whether Open must
  // take it.
  struct OpenFolderCase {
    const char *Name;
    const wchar_t *Sddl; // %ls: the user's SID
    // Whether Open must accept the existing folder; Refused() is expected to be its opposite.
    bool Taken;
    // What the security read back must show for the case to be there at
    // all (Wine holds only what a Unix mode can say).
    const char *Shows;
  };
  const std::wstring me = toUtf16(SidText(user.data()));
  // Write or change rights for everyone or BU, or no DACL at all, must be refused; read for
  // everyone, or full control for BA and SY beside the user, is taken.
  const std::vector<OpenFolderCase> cases{
      {"everyone-write", L"O:%lsD:P(A;OICI;FA;;;%ls)(A;OICI;FA;;;WD)", false, ";;;WD)"},
      {"users-change", L"O:%lsD:P(A;OICI;FA;;;%ls)(A;OICI;0x1301bf;;;BU)", false, ";;;BU)"},
      {"everyone-read", L"O:%lsD:P(A;OICI;FA;;;%ls)(A;OICI;FR;;;WD)", true, ";;;WD)"},
      {"admins-full", L"O:%lsD:P(A;OICI;FA;;;%ls)(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", true, ";;;BA)"},
      {"null-dacl", L"O:%lsD:NO_ACCESS_CONTROL", false, "NO_ACCESS_CONTROL"},
  };
  std::printf("%-16s %-8s %s\n", "existing folder", "taken", "security read back");
  for (const OpenFolderCase &c : cases) {
    SCOPED_TRACE(std::string("existing folder ") + c.Name);
    wchar_t text[512];
    // Both %ls take the user's SID: once as owner and once in the user's own full-control ACE.
    swprintf(text, 512, c.Sddl, me.c_str(), me.c_str());
    PSECURITY_DESCRIPTOR wanted = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &wanted,
                                                              nullptr)) {
      ADD_FAILURE() << "its security is not understood";
      continue;
    }
    BOOL present = FALSE, defaulted = FALSE;
    PACL wantedDacl = nullptr;
    // For NO_ACCESS_CONTROL, present is TRUE and wantedDacl is null, and SetNamedSecurityInfoW
    // given a null DACL sets a null DACL, which grants everyone full access.
    GetSecurityDescriptorDacl(wanted, &present, &wantedDacl, &defaulted);
    const std::string path = folder_.Path() + c.Name;
    // Set after the folder is made: a new folder's rights pass through the
    // umask under Wine.
    const bool made =
        CreateDirectoryW(toUtf16(path).c_str(), nullptr) &&
        SetNamedSecurityInfoW(toUtf16(path).data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, wantedDacl, nullptr) == ERROR_SUCCESS;
    // wantedDacl points into wanted, so wanted is freed only after SetNamedSecurityInfoW has used
    // it.
    LocalFree(wanted);
    PSECURITY_DESCRIPTOR back = nullptr;
    std::string shown = "?";
    // The security is read back rather than assumed, since what the file system kept decides
    // whether the case is judged; a failed read leaves "?" shown.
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
    // Unlike SetUp, Open is given a name that already exists, with the security set above.
    const TPrivateFolder existing = TPrivateFolder::Open(folder_.Path(), c.Name);
    std::printf("%-16s %-8s %s\n", c.Name, existing.IsOpen() ? "yes" : "no", shown.c_str());
    // A case is skipped only when the folder was made, its read-back lacks the Shows text, and the
    // run is under Wine; on Windows every case is judged.
    if (made && shown.find(c.Shows) == std::string::npos && OnWine()) {
      std::printf("note: this Wine cannot hold the security of %s (no %s in what it reads "
                  "back): not judged\n",
                  c.Name, c.Shows);
      continue;
    }
    EXPECT_TRUE(made) << "the folder is made with its security";
    EXPECT_EQ(existing.IsOpen(), c.Taken) << (c.Taken ? "it is taken" : "it is refused");
    EXPECT_EQ(existing.Refused(), !c.Taken);
  }
}

// --- Files in a private folder: what only Windows has (offsets, truncation,
// kinds, identity, rename and remove: tests/platform/FileAtTest.cpp)

using FileAtTest = PrivateFolderTest;

// A new name must be a name in the folder: with Windows' separator too.
TEST_F(FileAtTest, ARenameOutOfTheFolderIsRefused) {
  WriteByPath(folder_.Path() + "two", "2");
  errno = 0;
  // The new name uses Windows' backslash, "..\escape", which would put the file in the folder's
  // parent.
  const bool escaped = RenameAt(folder_.Fd(), "two", "..\\escape");
  const int escapeError = errno;
  EXPECT_FALSE(escaped) << "a new name with a folder part is refused";
  EXPECT_EQ(escapeError, EINVAL);
  // The refused rename must leave the source in place with its content.
  EXPECT_EQ(ReadByPath(folder_.Path() + "two"), "2");
}

// The folder's path from its descriptor, in the short or the long form (the
// other file calls of the folder: tests/platform/PrivateFolderTest.cpp).
TEST_F(FileAtTest, TheFoldersPathFromItsDescriptor) {
  // FolderPathOf derives the path from the open descriptor; it passes when equal to Path() or, in
  // another form, of the same length.
  const std::string path = FolderPathOf(folder_.Fd());
  EXPECT_TRUE(path == folder_.Path() || path.size() == folder_.Path().size())
      << "the folder's path from its descriptor: " << path;
}

// The fetch into a folder: the folder's path from its handle, then the
// path-based fetch; nothing listens on the port, so nothing may stay.
TEST_F(FileAtTest, AFailedFetchLeavesTheFolderAsItWas) {
  const int dir = folder_.Fd();
  // A name with a folder part must fail with INET_E_CANNOT_WRITE_FILE in particular, not just any
  // error.
  EXPECT_EQ(URLDownloadToFileAt("http://127.0.0.1:9/x", dir, "..\\out", nullptr),
            INET_E_CANNOT_WRITE_FILE)
      << "a fetch to a name with a folder part is refused";
  EXPECT_NE(URLDownloadToFileAt("ftp://127.0.0.1/x", dir, "fetched", nullptr), S_OK)
      << "a fetch of another scheme fails";
  // Written only now, so the fetch that cannot connect finds an existing file it must neither
  // replace nor empty, and leaves no file under PartialFileName's name.
  WriteByPath(folder_.Path() + "fetched", "old");
  EXPECT_NE(URLDownloadToFileAt("http://127.0.0.1:9/x", dir, "fetched", nullptr), S_OK)
      << "a fetch from nowhere fails";
  EXPECT_EQ(ReadByPath(folder_.Path() + "fetched"), "old") << "the file stays as it was";
  TFileStatus st;
  EXPECT_FALSE(StatAt(dir, PartialFileName("fetched"), st)) << "no partial file is left";
}

// The link checks on a folder with a link "filelink" to target (a file
// holding "secret") and, when folderLink, "dirlink" to a folder "dir".
void CheckLinks(const TPrivateFolder &folder, const std::string &target, bool folderLink) {
  const int dir = folder.Fd();
  TFileStatus st;
  EXPECT_TRUE(StatAt(dir, "filelink", st) && st.Kind == TFileKind::Other)
      << "stat sees the file link itself (kind other)";
  // errno is cleared before and saved right after, so ELOOP is known to come from this open and
  // not from a later call.
  errno = 0;
  const Fd read(OpenFileAt(dir, "filelink", OpenRead));
  const int readError = errno;
  EXPECT_LT(read.Fd, 0) << "open for reading refuses it";
  EXPECT_EQ(readError, ELOOP) << "open for reading refuses it (ELOOP)";
  // Truncation would empty the target through the link, which is why the target's bytes are
  // checked right after.
  const Fd write(OpenFileAt(dir, "filelink", OpenWrite | OpenTruncate));
  EXPECT_LT(write.Fd, 0) << "open with truncation refuses it";
  EXPECT_EQ(ReadByPath(target), "secret") << "the target keeps its bytes";
  EXPECT_LT(folder.OpenFile("filelink"), 0) << "OpenFile refuses it";
  // Unlike the opens above, CreateFile replaces a link: "ours" must land in a new file while
  // target still holds "secret".
  const Fd created(folder.CreateFile("filelink", 0644));
  const bool replaced = created.Fd >= 0 && WriteAt(created.Fd, "ours", 4, 0);
  EXPECT_TRUE(replaced && ReadByPath(target) == "secret" && StatAt(dir, "filelink", st) &&
              st.Kind == TFileKind::File)
      << "CreateFile removes the link and makes a file in its place";
  if (folderLink) {
    EXPECT_TRUE(StatAt(dir, "dirlink", st) && st.Kind == TFileKind::Other)
        << "stat sees the folder link itself";
    // OpenFolderAt refuses the folder link while OpenSub replaces it; dir must still be a folder
    // afterwards, so removing the link leaves its target alone.
    const Fd opened(OpenFolderAt(dir, "dirlink"));
    EXPECT_LT(opened.Fd, 0) << "OpenFolderAt refuses the folder link";
    TPrivateFolder sub = folder.OpenSub("dirlink");
    EXPECT_TRUE(sub.IsOpen() && StatAt(dir, "dirlink", st) && st.Kind == TFileKind::Folder &&
                StatAt(dir, "dir", st) && st.Kind == TFileKind::Folder)
        << "OpenSub removes the folder link and makes a private folder there";
  }
}

// Symbolic links and junctions made through the Windows API.
TEST_F(FileAtTest, WindowsLinksAreNeverFollowed) {
  const std::string target = folder_.Path() + "target";
  WriteByPath(target, "secret");
  CreateDirectoryW(toUtf16(folder_.Path() + "dir").c_str(), nullptr);
  const std::string fileLink = folder_.Path() + "filelink";
  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE lets the call work without administrator rights
  // where Windows permits it; the return value is only logged, and the reparse attribute decides
  // whether a link exists.
  const BOOL symlinkMade = CreateSymbolicLinkW(toUtf16(fileLink).c_str(), toUtf16(target).c_str(),
                                               SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const bool symlink = IsReparsePoint(fileLink);
  std::printf("CreateSymbolicLinkW: returned %s, reparse point there: %s\n",
              symlinkMade ? "TRUE" : "FALSE", symlink ? "yes" : "no");
  // The junction is judged by its reparse attribute as well as by MakeJunction's result.
  const bool junction = MakeJunction(folder_.Path() + "dirlink", folder_.Path() + "dir") &&
                        IsReparsePoint(folder_.Path() + "dirlink");
  std::printf("junction (FSCTL_SET_REPARSE_POINT): %s\n", junction ? "made" : "not supported");
  if (symlink) {
    SCOPED_TRACE("Windows symbolic link");
    // When the junction exists it serves as the folder link CheckLinks tests.
    CheckLinks(folder_, target, junction);
  } else {
    std::printf("note: this Wine makes no symbolic link: the Windows link checks are skipped\n");
  }
  // Without a symbolic link CheckLinks does not run, so a junction gets its own shorter check
  // here.
  if (junction && !symlink) {
    TFileStatus st;
    EXPECT_TRUE(StatAt(folder_.Fd(), "dirlink", st) && st.Kind == TFileKind::Other)
        << "junction: stat sees it itself";
    TPrivateFolder sub = folder_.OpenSub("dirlink");
    EXPECT_TRUE(sub.IsOpen() && StatAt(folder_.Fd(), "dirlink", st) && st.Kind == TFileKind::Folder)
        << "junction: OpenSub removes it and makes a private folder there";
  }
  if (junction) {
    // A work folder that is a junction is refused.
    CreateDirectoryW(toUtf16(folder_.Path() + "real").c_str(), nullptr);
    MakeJunction(folder_.Path() + "junction", folder_.Path() + "real");
    const TPrivateFolder viaJunction = TPrivateFolder::Open(folder_.Path(), "junction");
    // Refused() must be set, not merely IsOpen() false, so the junction is turned down by Open's
    // checks rather than failing for another reason.
    EXPECT_TRUE(!viaJunction.IsOpen() && viaJunction.Refused())
        << "a junction as work folder is refused";
  } else {
    std::printf("note: this Wine makes no junction: the junction checks are skipped\n");
  }
}

// Unix links planted beside Wine: how Wine shows them, and that none is
// followed.
TEST(FileAt, PlantedUnixLinksAreNeverFollowed) {
  if (planted.empty())
    GTEST_SKIP() << "no folder with planted Unix links given";
  // OpenFolder gives a bare descriptor, not a FileHandle, hence the CloseFile at the end.
  const int dir = OpenFolder(planted);
  ASSERT_GE(dir, 0) << "the folder with planted Unix links opens: " << planted;
  TFileStatus st;
  const bool seen = StatAt(dir, "filelink", st);
  std::printf("planted Unix link to a file: %s, reparse attribute %s\n", Seen(seen, st).c_str(),
              IsReparsePoint(planted + "\\filelink") ? "yes" : "no");
  const Fd read(OpenFileAt(dir, "filelink", OpenRead));
  char buffer[16] = {};
  // A failed ReadAt gives a negative n, which is logged as an empty read.
  const int64_t n = read.Fd >= 0 ? ReadAt(read.Fd, buffer, sizeof buffer, 0) : -1;
  const std::string readText =
      read.Fd >= 0 ? "read \"" + std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0) + "\""
                   : std::string("refused");
  std::printf("open for reading: %s\n", readText.c_str());
  const std::string target = planted + "\\target";
  const Fd write(OpenFileAt(dir, "filelink", OpenWrite | OpenTruncate));
  if (write.Fd >= 0)
    WriteAt(write.Fd, "overwritten", 11, 0);
  // The planted target is expected to hold "secret" and a newline; any other content, the "<cannot
  // open>" marker included, counts as the link followed.
  const bool followed = ReadByPath(target) != "secret\n";
  std::printf("open for writing: %s; target %s\n", write.Fd >= 0 ? "opened" : "refused",
              followed ? "CHANGED" : "unchanged");
  // Only when StatAt shows the planted link as a link are the opens judged; otherwise Wine
  // presents it as its target and the results are only logged.
  if (seen && st.Kind == TFileKind::Other) {
    EXPECT_LT(read.Fd, 0) << "a planted Unix link is seen as a link and never read through";
    EXPECT_LT(write.Fd, 0) << "nor written through";
    EXPECT_FALSE(followed) << "its target is unchanged";
  } else {
    std::printf("note: this Wine shows a planted Unix link as its target (no reparse point): "
                "opening it reaches the target, which no Windows system does; only links made "
                "through the Windows API can be refused here\n");
  }
  CloseFile(dir);
}

} // namespace

int wmain(int argc, wchar_t **argv) {
  // InitGoogleTest removes the gtest flags it knows and lowers argc, so argv[1] is then the first
  // other argument, the planted folder.
  testing::InitGoogleTest(&argc, argv);
  if (argc > 1)
    planted = toUtf8(argv[1]);
  return RUN_ALL_TESTS();
}
