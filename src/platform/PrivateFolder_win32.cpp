// The private folder's primitives on Windows: made with a protected DACL that grants this
// user and SYSTEM alone; an existing one is judged by the owner and DACL
// read from the handle we hold, never by its path.
#include "PrivateFolder.h"

#include <windows.h>

#include <aclapi.h>
#include <io.h>
#include <sddl.h>
#include <winternl.h>

#include "platform/Utf16_win32.h"

#include <vector>

namespace mirel {

namespace {

constexpr ACCESS_MASK FolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;

// What lets someone put files in the folder, take them away or take the
// folder over.
constexpr ACCESS_MASK WriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD |
                                    DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

HANDLE HandleOf(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// The SID of the user this process runs as.
std::vector<BYTE> CurrentUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  const bool ok = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  if (!ok)
    return {};
  const PSID sid = reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid;
  std::vector<BYTE> copy(GetLengthSid(sid));
  CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
  return copy;
}

// The security a new private folder gets: owned by the user, full control
// for the user and SYSTEM, inherited by what is made inside, nothing from
// the parent.
class TPrivateSecurity {
public:
  TPrivateSecurity() : User_(CurrentUser()) {
    DWORD systemSize = sizeof System_;
    if (User_.empty() || !CreateWellKnownSid(WinLocalSystemSid, nullptr, System_, &systemSize))
      return;
    const DWORD aceBase = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD);
    Acl_.resize(sizeof(ACL) + 2 * aceBase + GetLengthSid(User_.data()) + GetLengthSid(System_));
    auto *acl = reinterpret_cast<ACL *>(Acl_.data());
    const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    Ok_ = InitializeAcl(acl, static_cast<DWORD>(Acl_.size()), ACL_REVISION) &&
          AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, User_.data()) &&
          AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, System_) &&
          InitializeSecurityDescriptor(&Descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
          SetSecurityDescriptorOwner(&Descriptor_, User_.data(), FALSE) &&
          SetSecurityDescriptorDacl(&Descriptor_, TRUE, acl, FALSE) &&
          SetSecurityDescriptorControl(&Descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  }
  TPrivateSecurity(const TPrivateSecurity &) = delete;
  TPrivateSecurity &operator=(const TPrivateSecurity &) = delete;
  bool Ok() const { return Ok_; }
  SECURITY_DESCRIPTOR *Descriptor() { return &Descriptor_; }
  PSID User() { return User_.data(); }

private:
  std::vector<BYTE> User_;
  BYTE System_[SECURITY_MAX_SID_SIZE] = {};
  std::vector<BYTE> Acl_;
  SECURITY_DESCRIPTOR Descriptor_ = {};
  bool Ok_ = false;
};

bool IsTrusted(PSID sid, PSID user, BYTE flags) {
  // CREATOR OWNER only ever reaches what is made inside, whose owner is
  // whoever may make files there: this user.
  return EqualSid(sid, user) || IsWellKnownSid(sid, WinLocalSystemSid) ||
         IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
         ((flags & INHERIT_ONLY_ACE) != 0 && IsWellKnownSid(sid, WinCreatorOwnerSid));
}

} // namespace

const char TPrivateFolder::Separator = '\\';

// With the private security from the start.
bool TPrivateFolder::MakeFolderAt(int dirFd, const std::string &name) {
  const std::wstring wide = toUtf16(name);
  if (wide.empty() || wide.find_first_of(L"\\/:") != std::wstring::npos || wide == L"." ||
      wide == L"..")
    return false;
  TPrivateSecurity security;
  if (!security.Ok())
    return false;
  UNICODE_STRING unicode;
  unicode.Buffer = const_cast<wchar_t *>(wide.c_str());
  unicode.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
  unicode.MaximumLength = unicode.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE, HandleOf(dirFd),
                             security.Descriptor());
  IO_STATUS_BLOCK io = {};
  HANDLE folder = nullptr;
  const NTSTATUS status =
      NtCreateFile(&folder, FILE_LIST_DIRECTORY | SYNCHRONIZE, &attributes, &io, nullptr,
                   FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                   FILE_CREATE, FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (status < 0)
    return false;
  CloseHandle(folder);
  return true;
}

// Owned by this user, and no ACE lets anyone else change what is in it.
// Inherit-only ACEs count too: they reach the files made inside.
bool TPrivateFolder::IsPrivate(int fd) {
  const HANDLE folder = HandleOf(fd);
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(folder, SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                      &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  std::vector<BYTE> user = CurrentUser();
  bool ok = !user.empty() && owner != nullptr && EqualSid(owner, user.data()) &&
            dacl != nullptr; // a null DACL lets everyone in
  for (DWORD i = 0; ok && i < dacl->AceCount; ++i) {
    void *ace = nullptr;
    if (!GetAce(dacl, i, &ace)) {
      ok = false;
      break;
    }
    const auto *header = static_cast<ACE_HEADER *>(ace);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE)
      continue;
    // Grants of another form (object or conditional ACEs) are not read
    // here: not taken as harmless.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      ok = false;
      break;
    }
    const auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(ace);
    const PSID sid = const_cast<DWORD *>(&allowed->SidStart);
    if ((allowed->Mask & WriteRights) != 0 && !IsTrusted(sid, user.data(), header->AceFlags))
      ok = false;
  }
  LocalFree(descriptor);
  return ok;
}

TPrivateFolder TPrivateFolder::Open(const std::string &parentFolder, const std::string &name) {
  // The parent is reached by its path, as on POSIX; the folder itself
  // through the parent's handle.
  const int parent = OpenFolder(parentFolder.empty() ? "." : parentFolder);
  if (parent < 0)
    return {};
  TPrivateFolder folder = OpenAt(parent, name, parentFolder + name);
  CloseFile(parent);
  return folder;
}

bool TPrivateFolder::IsLinkAt(int dirFd, const std::string &name) {
  TFileStatus st;
  return StatAt(dirFd, name, st) && st.Kind == TFileKind::Other;
}

} // namespace mirel
