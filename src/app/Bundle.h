#pragma once

#include "platform/PrivateFolder.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace mirel {

// One row of the engine bundle: an embedded resource (name, type) and the file
// it becomes in the engine folder.
struct TBundleRow {
  const char *Name;
  const char *Type;
  const char *FileName;
};

inline constexpr std::array<TBundleRow, 12> BundleTable{{
    {"Socket", "pyd", "_socket.pyd"},
    {"Src", "pyd", "_sre.pyd"},
    {"Conio", "pyd", "_WConio.pyd"},
    {"WinReg", "pyd", "_winreg.pyd"},
    {"DatTime", "pyd", "datetime.pyd"},
    {"select", "pyd", "select.pyd"},
    {"zlib", "pyd", "zlib.pyd"},
    {"Down", "exe", "ZULdnheadless.exe"},
    {"w9xpopen", "exe", "w9xpopen.exe"},
    {"CoreIni", "INI", "Core.ini"},
    {"library", "zip", "library.zip"},
    {"python", "dll", "python23.dll"},
}};

// The bytes of the embedded resource, name and type matched regardless of
// case; nullopt when the build does not carry it.
std::optional<std::string> FindBundleResource(const std::string &name, const std::string &type);

// Writes the resource byte for byte to fileName in the folder, replacing a
// file that is there and never writing through a link. Programs ("exe" rows)
// get their run bits. False when the resource is missing or the file cannot
// be created or written. written, when given, receives the new file's
// identity.
bool WriteBundleEntry(const std::string &name, const std::string &type,
                      const TPrivateFolder &folder, const std::string &fileName,
                      TFileIdentity *written = nullptr);

// The same for a path, in a folder that is not held open.
bool WriteBundleEntry(const std::string &name, const std::string &type, const std::string &path);

// Deletes the twelve bundle files and the metainfo file from the engine
// folder, then removes the folder if it is empty. Ignores every failure.
void CleanUpEngineFolder(const std::string &engineFolder, const std::string &metainfoFileName);

} // namespace mirel
