#include "Helpers.h"

#include <filesystem>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace mirel {

char LocaleDecimalSeparator() {
  static const char separator = [] {
    char sep = '.';
    if (locale_t loc = newlocale(LC_NUMERIC_MASK, "", locale_t(0))) {
      const char *radix = nl_langinfo_l(RADIXCHAR, loc);
      if (radix && radix[0] && !radix[1])
        sep = radix[0];
      freelocale(loc);
    }
    return sep;
  }();
  return separator;
}

std::int64_t FreeDiskSpace(const std::string &path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path folder = fs::absolute(fs::path(path.empty() ? "." : path), ec);
  if (ec)
    return -1;
  // The nearest folder that exists: its filesystem is where the file would go.
  while (!fs::is_directory(folder, ec)) {
    if (!folder.has_relative_path())
      return -1;
    folder = folder.parent_path();
  }
  struct statvfs st {};
  if (statvfs(folder.c_str(), &st) != 0)
    return -1;
  const auto avail = static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
  return avail > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX
                                                            : static_cast<std::int64_t>(avail);
}

bool HasDiskSpace(const std::string &path, std::int64_t needed) {
  struct stat st {};
  if (!path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
    return true;
  const std::int64_t free = FreeDiskSpace(path);
  if (free < 0)
    return false;
  return free >= needed;
}

} // namespace mirel
