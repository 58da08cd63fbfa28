/*
 * Adds PathSeparator unless already last; an empty folder becomes the separator alone.
 */
#include "TempFolder.h"

namespace mirel {

std::string WithPathSeparator(std::string folder) {
  if (folder.empty() || folder.back() != PathSeparator[0])
    folder += PathSeparator;
  return folder;
}

} // namespace mirel
