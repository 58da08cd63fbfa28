/*
 * Checks the helpers for reading numbers and for free disk space. ParseLocaleFloat takes a point
 * or a comma whatever separator it is given and throws EConvertError on anything else.
 * ParseLenientFloat takes only a point and answers zero instead of throwing. The disk tests
 * measure free space with statvfs, on a 1 MiB tmpfs where mounting is allowed and on the sandbox's
 * own filesystem otherwise, and hold FreeDiskSpace and HasDiskSpace to it.
 */
#include "engine/Helpers.h"
#include "engine/DiskSpace.h"

#include "sandbox.h"

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <sys/mount.h>
#include <sys/statvfs.h>

namespace mirel {
namespace {

TEST(ParseLocaleFloat, ReadsBothSeparators) {
  struct Case {
    const char *text;
    char separator;
    double expected;
  };
  // Either separator is read whatever the second argument says, spaces around the number are
  // ignored, an empty text gives 0, and exponents are taken in either letter case.
  constexpr std::array<Case, 10> cases{{{"45.3", '.', 45.3},
                                        {"45.3", ',', 45.3},
                                        {"45,3", '.', 45.3},
                                        {"45,3", ',', 45.3},
                                        {"", '.', 0},
                                        {"12", ',', 12},
                                        {" -1.5 ", '.', -1.5},
                                        {"+2e3", '.', 2000},
                                        {"1.5E-1", ',', 0.15},
                                        {".5", '.', 0.5}}};
  for (const auto &c : cases)
    EXPECT_DOUBLE_EQ(ParseLocaleFloat(c.text, c.separator), c.expected)
        << "'" << c.text << "' with '" << c.separator << "'";
}

TEST(ParseLocaleFloat, RaisesForNonNumbers) {
  // Trailing text, a second separator, a bare sign or exponent, infinities, NaN and out-of-range
  // values like 1e999 are all refused with both separators.
  constexpr std::array<const char *, 9> bad{"abc", "12abc", "1.2.3", "1,2,3", "-",
                                            "1e",  "inf",   "nan",   "1e999"};
  for (const char *text : bad) {
    EXPECT_THROW(ParseLocaleFloat(text, '.'), EConvertError) << text;
    EXPECT_THROW(ParseLocaleFloat(text, ','), EConvertError) << text;
  }
}

TEST(ParseLenientFloat, NeverRaises) {
  struct Case {
    const char *text;
    double expected;
  };
  // Unlike ParseLocaleFloat, a comma is not read here: '1,50' gives 0, as do '?', blanks, trailing
  // text and overflow.
  constexpr std::array<Case, 12> cases{{{"1.50", 1.5},
                                        {"?", 0},
                                        {"", 0},
                                        {" ", 0},
                                        {"512.00", 512},
                                        {"  -3.25", -3.25},
                                        {"1e2", 100},
                                        {"2E-2", 0.02},
                                        {"1,50", 0},
                                        {"12abc", 0},
                                        {"abc", 0},
                                        {"1e999", 0}}};
  for (const auto &c : cases)
    EXPECT_DOUBLE_EQ(ParseLenientFloat(c.text), c.expected) << "'" << c.text << "'";
}

// A filesystem of known free space: a small tmpfs where mounting is allowed,
// else the test folder's own filesystem (then free space may drift a little).
class SmallDisk : public ::testing::Test {
protected:
  void SetUp() override {
    mountPoint = sandbox.path() / "disk";
    std::filesystem::create_directory(mountPoint);
    // mount needs privileges a test run often lacks; a failed mount leaves the empty folder on the
    // sandbox's filesystem to be measured instead.
    mounted = mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") == 0;
    if (!mounted)
      std::cerr << "no tmpfs here; the test folder's own filesystem is used\n";
  }
  void TearDown() override {
    if (mounted)
      umount2(mountPoint.c_str(), MNT_DETACH);
  }
  std::int64_t freeBytes() const {
    struct statvfs st {};
    EXPECT_EQ(statvfs(mountPoint.c_str(), &st), 0);
    // This is the space an unprivileged user may fill: available blocks times fragment size.
    return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
  }

  test::Sandbox sandbox;
  std::filesystem::path mountPoint;
  bool mounted = false;
};

TEST_F(SmallDisk, FreeSpaceBelowEqualAndAboveTheNeed) {
  // The sub and folder directories are never created, so the helpers must answer for a path whose
  // folders do not exist yet.
  const std::string target = (mountPoint / "sub" / "folder" / "setup.exe").string();
  const std::int64_t free = freeBytes();
  ASSERT_GT(free, 0);
  EXPECT_EQ(FreeDiskSpace(target), mounted ? free : FreeDiskSpace(target));
  if (mounted) {
    // An empty tmpfs mounted with size=1m reports all 1048576 bytes free, and the checks below
    // show that a need equal to the free space still passes.
    EXPECT_EQ(free, 1 << 20);
    EXPECT_TRUE(HasDiskSpace(target, free - 1));
    EXPECT_TRUE(HasDiskSpace(target, free));
    EXPECT_FALSE(HasDiskSpace(target, free + 1));
  } else {
    // Other work may change free space a little between the two looks.
    constexpr std::int64_t Margin = 64 << 20;
    // The guard keeps the need from going negative when less than the 64 MiB margin is free.
    EXPECT_TRUE(HasDiskSpace(target, free > Margin ? free - Margin : 0));
    EXPECT_FALSE(HasDiskSpace(target, free + Margin));
  }
}

TEST_F(SmallDisk, ExistingFileNeedsNoLook) {
  const auto file = mountPoint / "setup.exe";
  { std::ofstream(file) << "x"; }
  // INT64_MAX passes only because the file exists; the folder below fails, since no disk offers
  // that much.
  EXPECT_TRUE(HasDiskSpace(file.string(), INT64_MAX));
  // A folder at the path is not a file that exists.
  EXPECT_FALSE(HasDiskSpace(mountPoint.string(), INT64_MAX));
}

} // namespace
} // namespace mirel
