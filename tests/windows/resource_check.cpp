// mirel-resource-check: the application manifest and the version information
// of the built programs, read back from their files by the Windows loader
// (activation contexts) and the version library, as Explorer reads them.
//
//   mirel-resource-check [GTEST FLAGS] DOWNLOADER ENGINE VERSION PUBLISHER
//       runs the checks on the two programs; VERSION as CMake's project
//       version (e.g. 0.1), PUBLISHER as the build's CompanyName
//   mirel-resource-check --extract-engine DOWNLOADER OUT
//       writes the engine the downloader carries to OUT
#include <gtest/gtest.h>

#include <windows.h>

#include <shlwapi.h>

#include "platform/Utf16_win32.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using mirel::toUtf16;
using mirel::toUtf8;

struct TProgram {
  const char *Name;
  std::wstring Path;
  const char *Description; // FileDescription, UTF-8
  bool Window;             // the downloader: common controls, DPI, code page
};

std::vector<TProgram> programs;
std::string version;
std::wstring publisher;

// A Unix path (as CMake gives it) as Wine sees it, on drive Z:.
std::wstring WinePath(std::wstring path) {
  // Only a path that begins with a slash gets the drive, so "/tmp/a/b.exe" becomes
  // "Z:\tmp\a\b.exe", while a relative "out/e.exe" only has its slashes turned into "out\e.exe".
  if (!path.empty() && path[0] == L'/')
    path = L"Z:" + path;
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

struct ModuleFreer {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
using DataModule = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFreer>;

DataModule OpenAsData(const std::wstring &path) {
  // As a data file the module's resources can be read without running its code; on failure the
  // handle is null, so the unique_ptr is empty and tests as false, and no FreeLibrary is called.
  return DataModule(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
}

// The bytes of a resource, or nothing.
std::string ResourceBytes(HMODULE module, const wchar_t *name, const wchar_t *type) {
  HRSRC found = FindResourceW(module, name, type);
  // Each step runs only if the one before succeeded, so a missing resource, a failed load or a
  // failed lock all give an empty string, as does a resource of zero bytes.
  HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
  const void *bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr)
    return {};
  return std::string(static_cast<const char *>(bytes), SizeofResource(module, found));
}

// The program's manifest as the loader makes it into an activation context.
class ActCtx {
public:
  explicit ActCtx(const std::wstring &path) {
    ACTCTXW request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = path.c_str();
    // Resource 1 of type manifest is the one the loader takes for an executable's own activation
    // context.
    request.lpResourceName = MAKEINTRESOURCEW(1);
    // On failure CreateActCtxW returns INVALID_HANDLE_VALUE, which Ok() and the destructor test;
    // GetLastError then holds the reason the test prints.
    Handle_ = CreateActCtxW(&request);
  }
  ~ActCtx() {
    if (Handle_ != INVALID_HANDLE_VALUE)
      ReleaseActCtx(Handle_);
  }
  ActCtx(const ActCtx &) = delete;
  ActCtx &operator=(const ActCtx &) = delete;
  bool Ok() const { return Handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return Handle_; }

  // A <windowsSettings> item in the given namespace; empty when absent.
  std::wstring Setting(const wchar_t *ns, const wchar_t *name) const {
    wchar_t value[128] = {};
    SIZE_T written = 0;
    // The value may be at most 128 wide characters with its terminator; a missing setting or a
    // failed query gives an empty string, the same as the tests' `none`.
    if (!QueryActCtxSettingsW(0, Handle_, ns, name, value, 128, &written))
      return {};
    return value;
  }

private:
  HANDLE Handle_ = INVALID_HANDLE_VALUE;
};

class ActivatedCtx {
public:
  // Activation pushes the context on this thread's stack and gives a cookie; only a successful
  // activation is undone, and the ActCtx it uses must outlive this object.
  explicit ActivatedCtx(const ActCtx &ctx) { Ok_ = ActivateActCtx(ctx.Get(), &Cookie_) != FALSE; }
  ~ActivatedCtx() {
    if (Ok_)
      DeactivateActCtx(0, Cookie_);
  }
  ActivatedCtx(const ActivatedCtx &) = delete;
  ActivatedCtx &operator=(const ActivatedCtx &) = delete;

private:
  ULONG_PTR Cookie_ = 0;
  bool Ok_ = false;
};

// The Windows versions a manifest's supportedOS items name, Windows 7 to 11.
const GUID Windows7 = {
    0x35138b9a, 0x5d96, 0x4fbd, {0x8e, 0x2d, 0xa2, 0x44, 0x02, 0x25, 0xf9, 0x3a}};
const GUID Windows8 = {
    0x4a2f28e3, 0x53b9, 0x4441, {0xba, 0x9c, 0xd6, 0x9d, 0x4a, 0x4a, 0x6e, 0x38}};
const GUID Windows81 = {
    0x1f676c76, 0x80e1, 0x4239, {0x95, 0xbb, 0x83, 0xd0, 0xf6, 0xd0, 0xda, 0x78}};
const GUID Windows10 = {
    0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}};

// The supportedOS GUIDs the loader read from the manifest.
std::vector<GUID> SupportedOs(const ActCtx &ctx) {
  // 4096 bytes hold many elements; if the loader needs more the query fails and the result is
  // empty, so every supportedOS expectation then fails.
  std::vector<char> buffer(4096);
  SIZE_T written = 0;
  if (!QueryActCtxW(0, ctx.Get(), nullptr, CompatibilityInformationInActivationContext,
                    buffer.data(), buffer.size(), &written) ||
      written < sizeof(DWORD))
    return {};
  DWORD count = 0;
  std::memcpy(&count, buffer.data(), sizeof count);
  // The count, then the elements: from Windows 10 on (and in Wine) 32 bytes
  // each, with MaxVersionTested, from offset 8; before, 20 bytes from offset 4.
  size_t first = 8;
  size_t element = 32;
  // The size must match the layout exactly; e.g. five elements are 8 + 5 * 32 = 168 bytes in the
  // newer layout, and 4 + 5 * 20 = 104 in the older one, which is tried next.
  if (written != first + count * element) {
    first = 4;
    element = 20;
  }
  if (written != first + count * element)
    return {};
  std::vector<GUID> ids;
  // Elements of other types are skipped, so fewer GUIDs than `count` can come back.
  for (DWORD i = 0; i < count; ++i) {
    const char *at = buffer.data() + first + i * element;
    GUID id{};
    std::memcpy(&id, at, sizeof id);
    DWORD type = 0;
    std::memcpy(&type, at + sizeof id, sizeof type);
    if (type == 1) // ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS
      ids.push_back(id);
  }
  return ids;
}

class ProgramResources : public testing::TestWithParam<size_t> {
protected:
  // The parameter is an index into `programs`, which wmain fills before the tests run: 0 is the
  // downloader, 1 the engine.
  const TProgram &Program() const { return programs[GetParam()]; }
};

TEST_P(ProgramResources, ManifestAsTheLoaderReadsIt) {
  const TProgram &p = Program();
  {
    // The data module is freed at the end of this block, before the activation context reads the
    // same file.
    DataModule module = OpenAsData(p.Path);
    ASSERT_TRUE(module) << p.Name << " opens";
    const std::string xml = ResourceBytes(module.get(), MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_FALSE(xml.empty()) << p.Name << " has a manifest (type 24, id 1)";
    const bool commonControls =
        xml.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"") !=
        std::string::npos;
    EXPECT_EQ(commonControls, p.Window)
        << p.Name << (p.Window ? " asks" : " does not ask") << " for common controls 6.0.0.0";
  }
  ActCtx ctx(p.Path);
  ASSERT_TRUE(ctx.Ok()) << p.Name << "'s manifest makes an activation context (error "
                        << GetLastError() << ")";

  ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level{};
  SIZE_T written = 0;
  // ASSERT ends the test here if the loader cannot give the run level.
  ASSERT_TRUE(QueryActCtxW(0, ctx.Get(), nullptr, RunlevelInformationInActivationContext, &level,
                           sizeof level, &written));
  EXPECT_EQ(level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER) << p.Name << " runs asInvoker";
  EXPECT_EQ(level.UiAccess, 0u) << p.Name << " asks for no UI access";

  const std::vector<GUID> os = SupportedOs(ctx);
  for (const GUID &wanted : {Windows7, Windows8, Windows81, Windows10}) {
    EXPECT_TRUE(
        std::any_of(os.begin(), os.end(), [&](const GUID &id) { return IsEqualGUID(id, wanted); }))
        << p.Name << " declares every Windows from 7 to 11 (" << os.size() << " declared)";
  }

  const wchar_t *const ns2005 = L"http://schemas.microsoft.com/SMI/2005/WindowsSettings";
  const wchar_t *const ns2016 = L"http://schemas.microsoft.com/SMI/2016/WindowsSettings";
  const wchar_t *const ns2019 = L"http://schemas.microsoft.com/SMI/2019/WindowsSettings";
  // Setting returns an empty string for an absent item, so the engine is expected to have none of
  // the three settings.
  const std::wstring none;
  EXPECT_EQ(ctx.Setting(ns2016, L"dpiAwareness"), p.Window ? L"PerMonitorV2, PerMonitor" : none)
      << p.Name << "'s DPI awareness";
  EXPECT_EQ(ctx.Setting(ns2005, L"dpiAware"), p.Window ? L"true/pm" : none)
      << p.Name << "'s DPI awareness before Windows 10";
  EXPECT_EQ(ctx.Setting(ns2019, L"activeCodePage"), p.Window ? L"UTF-8" : none)
      << p.Name << "'s code page of the A calls";
}

TEST_P(ProgramResources, CommonControlsOfTheManifest) {
  const TProgram &p = Program();
  ActCtx ctx(p.Path);
  ASSERT_TRUE(ctx.Ok());
  // Declared after ctx, so it is deactivated before the context is released; while active, the
  // LoadLibraryW below is resolved through this manifest.
  ActivatedCtx active(ctx);
  // The loader finds the side-by-side comctl32 of version 6 for the
  // downloader; the engine, with no window, asks for none and gets the
  // system's own.
  HMODULE comctl = LoadLibraryW(L"comctl32.dll");
  ASSERT_NE(comctl, nullptr);
  wchar_t path[MAX_PATH] = {};
  // The module's file name tells which comctl32 the loader picked: the side-by-side copy or the
  // system's own.
  GetModuleFileNameW(comctl, path, MAX_PATH);
  std::wstring lower = path;
  // Lowered so the folder and assembly names match whatever case the loader reports.
  std::transform(lower.begin(), lower.end(), lower.begin(), towlower);
  const bool sideBySide = lower.find(L"\\winsxs\\") != std::wstring::npos &&
                          lower.find(L"microsoft.windows.common-controls") != std::wstring::npos &&
                          lower.find(L"_6.0.") != std::wstring::npos;
  EXPECT_EQ(sideBySide, p.Window) << p.Name << " gets " << toUtf8(path);
  // Balances the LoadLibraryW above, which raised the module's reference count.
  FreeLibrary(comctl);
}

// A string of the Korean, UTF-16 block of the version information.
std::wstring VersionString(const std::vector<char> &block, const wchar_t *name) {
  wchar_t *value = nullptr;
  UINT length = 0;
  // "041204b0" is language 0412 followed by code page 04b0, that is 1200, the same pair the
  // Translation check expects.
  const std::wstring path = std::wstring(L"\\StringFileInfo\\041204b0\\") + name;
  if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void **>(&value), &length) ||
      value == nullptr)
    return L"(none)";
  // The length counted for a string includes its terminating null, so one character is dropped; a
  // length of zero gives an empty string.
  return std::wstring(value, length > 0 ? length - 1 : 0);
}

TEST_P(ProgramResources, VersionInformationAsExplorerReadsIt) {
  const TProgram &p = Program();
  DWORD ignored = 0;
  // A size of zero means the file has no version information the library can read.
  const DWORD size = GetFileVersionInfoSizeW(p.Path.c_str(), &ignored);
  ASSERT_GT(size, 0u) << p.Name << " has version information";
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(p.Path.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO *fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &length));
  // The fixed part always starts with this signature; anything else means the block was not parsed
  // as version information.
  ASSERT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  unsigned numbers[4] = {0, 0, 0, 0};
  // Missing parts stay 0, so "0.1" gives 0, 1, 0, 0: dwFileVersionMS must be (0 << 16) | 1 = 1 and
  // dwFileVersionLS must be 0.
  std::sscanf(version.c_str(), "%u.%u.%u.%u", &numbers[0], &numbers[1], &numbers[2], &numbers[3]);
  EXPECT_EQ(fixed->dwFileVersionMS, (numbers[0] << 16) | numbers[1]) << p.Name;
  EXPECT_EQ(fixed->dwFileVersionLS, (numbers[2] << 16) | numbers[3]) << p.Name;
  // Only the high half of the product version is compared with the file version.
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS) << p.Name;
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP)) << p.Name;

  WORD *translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void **>(&translation), &length) &&
              length >= 4);
  EXPECT_EQ(translation[0], 0x0412) << p.Name << "'s strings are Korean";
  EXPECT_EQ(translation[1], 1200) << p.Name << "'s strings are UTF-16";

  struct TItem {
    const wchar_t *Name;
    std::wstring Expected;
  };
  // Paths passed through WinePath use backslashes; with none, npos + 1 wraps to 0 and the whole
  // path is the expected name.
  const std::wstring file = p.Path.substr(p.Path.find_last_of(L'\\') + 1);
  const TItem items[] = {
      {L"ProductName", L"Mirel(s)"}, {L"FileDescription", toUtf16(p.Description)},
      {L"CompanyName", publisher},   {L"ProductVersion", toUtf16(version)},
      {L"OriginalFilename", file},
  };
  for (const TItem &item : items) {
    EXPECT_EQ(toUtf8(VersionString(block, item.Name)), toUtf8(item.Expected))
        << p.Name << "'s " << toUtf8(item.Name);
  }
}

// The test names are made before main() has the paths.
INSTANTIATE_TEST_SUITE_P(Programs, ProgramResources, testing::Values(0u, 1u),
                         [](const auto &row) { return row.param == 0 ? "downloader" : "engine"; });

// The engine as the downloader carries it: row 8 of the bundle.
int ExtractEngine(const std::wstring &downloader, const std::wstring &out) {
  DataModule module = OpenAsData(downloader);
  // The lookup asks for the Korean language only, so the same resource under another language is
  // not found.
  HRSRC found = module ? FindResourceExW(module.get(), L"EXE", L"DOWN",
                                         MAKELANGID(LANG_KOREAN, SUBLANG_KOREAN))
                       : nullptr;
  HGLOBAL loaded = found != nullptr ? LoadResource(module.get(), found) : nullptr;
  const void *bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr) {
    std::printf("no engine among the resources of the downloader\n");
    return 1;
  }
  const DWORD size = SizeofResource(module.get(), found);
  // CREATE_ALWAYS replaces any file at OUT, so a failed write can leave a short or empty file
  // there.
  HANDLE file = CreateFileW(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return 1;
  DWORD written = 0;
  // A short write counts as failure even when WriteFile itself succeeds.
  const bool ok = WriteFile(file, bytes, size, &written, nullptr) && written == size;
  CloseHandle(file);
  return ok ? 0 : 1;
}

} // namespace

int wmain(int argc, wchar_t **argv) {
  // Checked before InitGoogleTest, so extraction needs exactly these three words and its arguments
  // are never read as gtest flags.
  if (argc == 4 && std::wstring(argv[1]) == L"--extract-engine")
    return ExtractEngine(WinePath(argv[2]), WinePath(argv[3]));
  // InitGoogleTest removes the flags it knows from argv and lowers argc, so five remain: the
  // program and its four arguments.
  testing::InitGoogleTest(&argc, argv);
  if (argc != 5) {
    std::printf("usage: mirel-resource-check [GTEST FLAGS] DOWNLOADER ENGINE VERSION PUBLISHER\n");
    return 2;
  }
  // The order must match the names the test suite gives to rows 0 and 1.
  programs = {{"downloader", WinePath(argv[1]), "Mirel(s) 다운로드", true},
              {"engine", WinePath(argv[2]), "Mirel(s) 전송 엔진", false}};
  version = toUtf8(argv[3]);
  // The publisher stays UTF-16, as the CompanyName it is compared with.
  publisher = argv[4];
  return RUN_ALL_TESTS();
}
