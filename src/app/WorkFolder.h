#pragma once

#include "platform/PrivateFolder.h"

#include <string>

namespace mirel {

// What the engine folder's name adds to the product id.
inline const std::string EngineFolderSuffix = "_TXDownTemp";

// Work folder: temp folder + product id, made private (0700) when missing.
// An existing folder that is not private is refused (see TPrivateFolder).
TPrivateFolder MakeWorkFolder(const std::string &tempFolder, const std::string &productId);

// Engine folder: work folder + engineFolderName when that folder exists or
// can be made, else the work folder itself. A link under the name is removed
// first; an existing folder that is not private is refused.
TPrivateFolder MakeEngineFolder(const TPrivateFolder &workFolder,
                                const std::string &engineFolderName);

// The folders a run works in. The real ones are private folders under the
// user's temporary folder; a test gives folders of its own.
class IRunFolders {
public:
  virtual ~IRunFolders() = default;
  // The user's temporary folder, with the separator at its end.
  virtual std::string TempFolder() = 0;
  // The work folder of the product, made private (as MakeWorkFolder).
  virtual TPrivateFolder MakeWorkFolder(const std::string &productId) = 0;
  // The engine folder inside the work folder.
  virtual TPrivateFolder MakeEngineFolder(const TPrivateFolder &workFolder,
                                          const std::string &name) = 0;
};

// The real ones: private folders under the user's temporary folder.
IRunFolders &SystemFolders();

} // namespace mirel
