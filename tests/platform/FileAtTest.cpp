// Files reached through a folder held open, on every system: reads and writes
// land at their offsets, truncation, kinds and identity, rename, remove and
// exclusive creation. What only one system has (links, holes, folder paths,
// private folders) is beside it: FileAtTest_posix.cpp here, and
// tests/windows/file_at_check.cpp.
#include "platform/FileAt.h"
#include "platform/FileHandle.h"

#include "sandbox.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using mirel::test::readFile;
using mirel::test::Sandbox;

using Fd = mirel::FileHandle;

// A sandbox and its folder held open.
struct Folder {
  // Box is declared before Dir, so the sandbox exists when Dir opens it. Members are destroyed in
  // reverse, so the folder is closed before the sandbox goes.
  Sandbox Box;
  Fd Dir{mirel::OpenFolder(Box.path().string())};
};

// One WriteAt call: Bytes written starting at Offset.
struct Write {
  uint64_t Offset;
  std::string Bytes;
};

struct OffsetCase {
  const char *Name;
  std::vector<Write> Writes;
  std::string Expected; // the whole file afterwards
};

class ReadWriteAt : public ::testing::TestWithParam<OffsetCase> {};

// Each case creates a fresh file exclusively, applies its writes in order, then checks the
// contents both by path and through ReadAt on the same descriptor.
TEST_P(ReadWriteAt, LandsAtTheOffset) {
  const Folder f;
  ASSERT_GE(f.Dir.Fd, 0);
  const Fd file(mirel::OpenFileAt(
      f.Dir.Fd, "data",
      mirel::OpenRead | mirel::OpenWrite | mirel::OpenCreate | mirel::OpenExclusive, 0600));
  ASSERT_GE(file.Fd, 0);
  for (const Write &write : GetParam().Writes)
    ASSERT_TRUE(mirel::WriteAt(file.Fd, write.Bytes.data(), write.Bytes.size(), write.Offset));
  // Read by path, as another program would, while the file is open.
  EXPECT_EQ(readFile(f.Box.file("data")), GetParam().Expected);

  // Read back through the descriptor, from each offset to the end.
  const std::string &expected = GetParam().Expected;
  // Offsets step by 3 up to and including the size. For "abcdef" the reads start at 0, 3 and 6,
  // and the last one returns 0 bytes.
  for (uint64_t offset = 0; offset <= expected.size(); offset += 3) {
    // 64 bytes holds every expected file here, so each ReadAt should return the whole rest of the
    // file in one call.
    char buffer[64] = {};
    const int64_t n = mirel::ReadAt(file.Fd, buffer, sizeof buffer, offset);
    ASSERT_EQ(n, static_cast<int64_t>(expected.size() - offset)) << "at " << offset;
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), expected.substr(offset));
  }
  mirel::TFileStatus st;
  ASSERT_TRUE(mirel::StatFile(file.Fd, st));
  EXPECT_EQ(st.Kind, mirel::TFileKind::File);
  EXPECT_EQ(st.Size, expected.size());
}

// PastTheEndLeavesZeros writes "ab" at 0 and "cd" at 5, leaving bytes 2 to 4 as zeros, 7 bytes in
// all. The literal states its length because of the embedded zeros.
INSTANTIATE_TEST_SUITE_P(
    Offsets, ReadWriteAt,
    ::testing::Values(
        OffsetCase{"InOrder", {{0, "abc"}, {3, "def"}}, "abcdef"},
        OffsetCase{"Backwards", {{4, "efgh"}, {0, "abcd"}}, "abcdefgh"},
        OffsetCase{"Overwrite", {{0, "aaaaaa"}, {2, "XY"}}, "aaXYaa"},
        OffsetCase{"PastTheEndLeavesZeros", {{0, "ab"}, {5, "cd"}}, std::string("ab\0\0\0cd", 7)},
        OffsetCase{"Empty", {}, ""}),
    [](const ::testing::TestParamInfo<OffsetCase> &test) { return std::string(test.param.Name); });

struct TruncateCase {
  const char *Name;
  uint64_t Size;
  std::string Expected;
};

class Truncate : public ::testing::TestWithParam<TruncateCase> {};

TEST_P(Truncate, SetsTheSize) {
  const Folder f;
  f.Box.write("data", "abcdef");
  const Fd file(mirel::OpenFileAt(f.Dir.Fd, "data", mirel::OpenRead | mirel::OpenWrite));
  ASSERT_GE(file.Fd, 0);
  // TruncateFile both shrinks and grows; growing from 6 to 9 appends three zero bytes.
  ASSERT_TRUE(mirel::TruncateFile(file.Fd, GetParam().Size));
  ASSERT_TRUE(mirel::FlushFile(file.Fd));
  EXPECT_EQ(readFile(f.Box.file("data")), GetParam().Expected);
  mirel::TFileStatus st;
  ASSERT_TRUE(mirel::StatAt(f.Dir.Fd, "data", st));
  EXPECT_EQ(st.Size, GetParam().Size);
  // The identity from StatAt by name must match IdentityOf on the open descriptor, so the name
  // still leads to the truncated file.
  EXPECT_EQ(st.Identity, mirel::IdentityOf(file.Fd));
}

INSTANTIATE_TEST_SUITE_P(Sizes, Truncate,
                         ::testing::Values(TruncateCase{"Shrink", 2, "ab"},
                                           TruncateCase{"ToZero", 0, ""},
                                           TruncateCase{"Same", 6, "abcdef"},
                                           TruncateCase{"Grow", 9, std::string("abcdef\0\0\0", 9)}),
                         [](const ::testing::TestParamInfo<TruncateCase> &test) {
                           return std::string(test.param.Name);
                         });

TEST(FileAt, OpenTruncateEmptiesAnExistingFile) {
  const Folder f;
  f.Box.write("data", "abcdef");
  // OpenTruncate empties the file at open time, with no write needed.
  const Fd file(mirel::OpenFileAt(f.Dir.Fd, "data", mirel::OpenWrite | mirel::OpenTruncate));
  EXPECT_GE(file.Fd, 0);
  EXPECT_EQ(readFile(f.Box.file("data")), "");
}

TEST(FileAt, StatGivesTheKind) {
  const Folder f;
  f.Box.write("one", "1");
  fs::create_directory(f.Box.path() / "sub");
  struct KindCase {
    const char *Name;
    bool Found;
    mirel::TFileKind Kind;
  };
  for (const KindCase &c : std::vector<KindCase>{{"one", true, mirel::TFileKind::File},
                                                 {"sub", true, mirel::TFileKind::Folder},
                                                 {"missing", false, mirel::TFileKind::None}}) {
    SCOPED_TRACE(c.Name);
    mirel::TFileStatus st;
    // errno is cleared before StatAt and copied right after it, so the check sees the value this
    // call set and not one left by an earlier step.
    errno = 0;
    const bool found = mirel::StatAt(f.Dir.Fd, c.Name, st);
    const int error = errno;
    EXPECT_EQ(found, c.Found);
    if (found)
      EXPECT_EQ(st.Kind, c.Kind);
    else
      EXPECT_EQ(error, ENOENT);
  }
}

TEST(FileAt, IdentityTellsFilesApartAndFollowsARename) {
  const Folder f;
  f.Box.write("a", "1");
  f.Box.write("b", "2");
  const Fd a(mirel::OpenFileAt(f.Dir.Fd, "a", mirel::OpenRead));
  const Fd again(mirel::OpenFileAt(f.Dir.Fd, "a", mirel::OpenRead));
  ASSERT_GE(a.Fd, 0);
  // b's identity is taken inside a block, so no handle on "b" is open when the rename replaces it.
  mirel::TFileIdentity b;
  {
    // Closed before the rename: Windows replaces no file that is open.
    const Fd opened(mirel::OpenFileAt(f.Dir.Fd, "b", mirel::OpenRead));
    ASSERT_GE(opened.Fd, 0);
    b = mirel::IdentityOf(opened.Fd);
  }
  EXPECT_NE(mirel::IdentityOf(a.Fd), b);
  // A nonzero Inode shows that IdentityOf filled the field from the descriptor.
  EXPECT_NE(mirel::IdentityOf(a.Fd).Inode, 0u);
  // Two opens of one name must give equal identities, while the two different files above gave
  // unequal ones.
  EXPECT_EQ(mirel::IdentityOf(a.Fd), mirel::IdentityOf(again.Fd)) << "two opens, one file";
  mirel::TFileStatus st;
  ASSERT_TRUE(mirel::StatAt(f.Dir.Fd, "a", st));
  EXPECT_EQ(st.Identity, mirel::IdentityOf(a.Fd)) << "stat by name gives the same";
  // Rename replaces the file at the new name and keeps the identity. (Taken
  // before: Wine reads no volume from a handle whose name has moved.)
  const mirel::TFileIdentity identity = mirel::IdentityOf(a.Fd);
  ASSERT_TRUE(mirel::RenameAt(f.Dir.Fd, "a", "b"));
  ASSERT_TRUE(mirel::StatAt(f.Dir.Fd, "b", st));
  EXPECT_EQ(st.Identity, identity);
  EXPECT_EQ(readFile(f.Box.file("b")), "1");
  EXPECT_FALSE(mirel::StatAt(f.Dir.Fd, "a", st));
  EXPECT_EQ(errno, ENOENT);
  // An invalid descriptor gives a default-built TFileIdentity rather than failing.
  EXPECT_EQ(mirel::IdentityOf(-1), mirel::TFileIdentity{});
}

TEST(FileAt, AnotherHandleReadsAFileOpenForWriting) {
  // The engine reads the file while we write it.
  const Folder f;
  const Fd file(mirel::OpenFileAt(f.Dir.Fd, "shared", mirel::OpenWrite | mirel::OpenCreate, 0600));
  ASSERT_GE(file.Fd, 0);
  // Nothing is flushed before the read by path: the bytes written at offset 0 are already visible
  // through another handle.
  ASSERT_TRUE(mirel::WriteAt(file.Fd, "part", 4, 0));
  EXPECT_EQ(readFile(f.Box.file("shared")), "part");
}

TEST(FileAt, RemovesFilesAndOnlyEmptyFolders) {
  const Folder f;
  const int dir = f.Dir.Fd;
  f.Box.write("two", "2");
  f.Box.write("full/inside", "x");
  fs::create_directory(f.Box.path() / "sub");
  {
    const Fd held(mirel::OpenFileAt(dir, "two", mirel::OpenRead));
    EXPECT_TRUE(mirel::RemoveAt(dir, "two")) << "a file is removed while it is open";
    mirel::TFileStatus st;
    // Whether the name lingers while the file is still open differs between systems, so it is only
    // printed, not asserted.
    if (mirel::StatAt(dir, "two", st))
      std::printf("note: the name of a removed file that is still open stays until it is "
                  "closed\n");
  }
  // A folder is not removed as a file, and goes only when empty.
  errno = 0;
  // RemoveAt refuses a folder with EISDIR; folders go through RemoveFolderAt.
  const bool folderRemoved = mirel::RemoveAt(dir, "sub");
  const int folderError = errno;
  EXPECT_FALSE(folderRemoved) << "RemoveAt leaves a folder";
  EXPECT_EQ(folderError, EISDIR);
  mirel::TFileStatus st;
  EXPECT_TRUE(mirel::RemoveFolderAt(dir, "sub") && !mirel::StatAt(dir, "sub", st))
      << "RemoveFolderAt removes an empty folder";
  // "full" holds a file, so RemoveFolderAt refuses it and the file inside stays.
  EXPECT_FALSE(mirel::RemoveFolderAt(dir, "full")) << "but not one with a file in it";
  EXPECT_TRUE(fs::exists(f.Box.path() / "full" / "inside"));
  errno = 0;
  const bool nothingRemoved = mirel::RemoveAt(dir, "missing");
  const int nothingError = errno;
  EXPECT_FALSE(nothingRemoved) << "removing nothing";
  EXPECT_EQ(nothingError, ENOENT);
}

TEST(FileAt, OpenExclusiveAndMissingNamesFail) {
  const Folder f;
  const int dir = f.Dir.Fd;
  const unsigned create = mirel::OpenWrite | mirel::OpenCreate | mirel::OpenExclusive;
  const Fd first(mirel::OpenFileAt(dir, "excl", create, 0600));
  const Fd second(mirel::OpenFileAt(dir, "excl", create, 0600));
  // errno is read right after each open, before the next call can change it. The second exclusive
  // open fails with EEXIST while the first is still open.
  const int secondError = errno;
  EXPECT_GE(first.Fd, 0);
  EXPECT_LT(second.Fd, 0) << "OpenExclusive fails on a taken name";
  EXPECT_EQ(secondError, EEXIST);
  const Fd missing(mirel::OpenFileAt(dir, "nothing", mirel::OpenRead));
  const int missingError = errno;
  EXPECT_LT(missing.Fd, 0) << "opening nothing";
  EXPECT_EQ(missingError, ENOENT);
}

} // namespace
