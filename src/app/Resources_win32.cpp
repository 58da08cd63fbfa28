#include "Resources.h"

#include <windows.h>

namespace mirel {

namespace {

std::wstring Wide(const std::string &text) {
  // Resource names and types are plain ASCII in the bundle table.
  return std::wstring(text.begin(), text.end());
}

} // namespace

void InitAppResources() {
  // The module's resources are there from the start.
}

std::optional<std::string> FindResourceBytes(const std::string &name, const std::string &type) {
  HMODULE module = GetModuleHandleW(nullptr);
  const std::wstring wideName = Wide(name);
  const std::wstring wideType = Wide(type);
  // The Korean section, as the bundle is stored; names and types match
  // regardless of case.
  HRSRC found = FindResourceExW(module, wideType.c_str(), wideName.c_str(),
                                MAKELANGID(LANG_KOREAN, SUBLANG_KOREAN));
  if (found == nullptr)
    return std::nullopt;
  HGLOBAL loaded = LoadResource(module, found);
  const DWORD size = SizeofResource(module, found);
  const void *bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr)
    return std::nullopt;
  return std::string(static_cast<const char *>(bytes), size);
}

} // namespace mirel
