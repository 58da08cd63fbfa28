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

} // namespace mirel
