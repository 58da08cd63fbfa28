// Files reached through a folder held open: a link under a name is never
// followed, reads and writes land at their offsets, truncation.
#include "platform/FileAt.h"

#include "sandbox.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using mirel::test::readFile;
using mirel::test::Sandbox;

// A descriptor closed at the end of the test.
struct Fd {
  explicit Fd(int value) : Value(value) {}
  ~Fd() {
    if (Value >= 0)
      mirel::CloseFile(Value);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int Value;
};

struct LinkCase {
  const char *Name;
  // Runs the operation on "link" in the folder; true when it succeeded.
  std::function<bool(int dirFd)> Run;
  bool Succeeds;
};

class LinkUnderName : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkUnderName, IsNeverFollowed) {
  const Sandbox box;
  box.write("target", "secret");
  fs::create_symlink(box.file("target"), box.file("link"));
  const Fd dir(mirel::OpenFolder(box.path().string()));
  ASSERT_GE(dir.Value, 0);

  EXPECT_EQ(GetParam().Run(dir.Value), GetParam().Succeeds);
  // The target is as it was, whatever the operation did to the link.
  EXPECT_EQ(readFile(box.file("target")), "secret");
}

int openAndWrite(int dirFd, unsigned flags) {
  const int fd = mirel::OpenFileAt(dirFd, "link", flags, 0600);
  if (fd >= 0) {
    mirel::WriteAt(fd, "overwritten", 11, 0);
    mirel::CloseFile(fd);
  }
  return fd;
}

INSTANTIATE_TEST_SUITE_P(
    Operations, LinkUnderName,
    ::testing::Values(LinkCase{"OpenForReading",
                               [](int dirFd) {
                                 const Fd fd(mirel::OpenFileAt(dirFd, "link", mirel::OpenRead));
                                 return fd.Value >= 0 || errno != ELOOP;
                               },
                               false},
                      LinkCase{"OpenForWritingTruncated",
                               [](int dirFd) {
                                 return openAndWrite(dirFd, mirel::OpenWrite | mirel::OpenTruncate |
                                                                mirel::OpenNonBlocking) >= 0;
                               },
                               false},
                      LinkCase{"OpenOrCreate",
                               [](int dirFd) {
                                 return openAndWrite(dirFd, mirel::OpenRead | mirel::OpenWrite |
                                                                mirel::OpenCreate) >= 0;
                               },
                               false},
                      LinkCase{"CreateExclusive",
                               [](int dirFd) {
                                 return openAndWrite(dirFd, mirel::OpenWrite | mirel::OpenCreate |
                                                                mirel::OpenExclusive) >= 0;
                               },
                               false},
                      LinkCase{"OpenAsFolder",
                               [](int dirFd) {
                                 const Fd fd(mirel::OpenFolderAt(dirFd, "link"));
                                 return fd.Value >= 0;
                               },
                               false},
                      LinkCase{"StatSeesTheLinkItself",
                               [](int dirFd) {
                                 mirel::TFileStatus st;
                                 return mirel::StatAt(dirFd, "link", st) &&
                                        st.Kind == mirel::TFileKind::Other && st.Size != 6;
                               },
                               true},
                      LinkCase{"RemoveTakesTheLinkOnly",
                               [](int dirFd) {
                                 mirel::TFileStatus st;
                                 return mirel::RemoveAt(dirFd, "link") &&
                                        !mirel::StatAt(dirFd, "link", st) && errno == ENOENT &&
                                        mirel::StatAt(dirFd, "target", st);
                               },
                               true},
                      LinkCase{"RenameOverTheLinkReplacesIt",
                               [](int dirFd) {
                                 const Fd fd(mirel::OpenFileAt(
                                     dirFd, "new",
                                     mirel::OpenWrite | mirel::OpenCreate | mirel::OpenExclusive,
                                     0600));
                                 mirel::TFileStatus st;
                                 return fd.Value >= 0 && mirel::RenameAt(dirFd, "new", "link") &&
                                        mirel::StatAt(dirFd, "link", st) &&
                                        st.Kind == mirel::TFileKind::File;
                               },
                               true}),
    [](const ::testing::TestParamInfo<LinkCase> &test) { return std::string(test.param.Name); });

TEST(FileAt, LinkToAFolderIsNotOpenedAsOne) {
  const Sandbox box;
  fs::create_directory(box.path() / "real");
  fs::create_directory_symlink(box.path() / "real", box.path() / "linked");
  const Fd dir(mirel::OpenFolder(box.path().string()));
  ASSERT_GE(dir.Value, 0);
  const Fd real(mirel::OpenFolderAt(dir.Value, "real"));
  EXPECT_GE(real.Value, 0);
  const Fd linked(mirel::OpenFolderAt(dir.Value, "linked"));
  EXPECT_LT(linked.Value, 0);
  // A folder is not removed as a file, and goes only when empty.
  EXPECT_FALSE(mirel::RemoveAt(dir.Value, "real"));
  box.write("real/inside", "x");
  EXPECT_FALSE(mirel::RemoveFolderAt(dir.Value, "real"));
  EXPECT_TRUE(fs::exists(box.path() / "real" / "inside"));
}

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

TEST_P(ReadWriteAt, LandsAtTheOffset) {
  const Sandbox box;
  const Fd dir(mirel::OpenFolder(box.path().string()));
  const Fd file(mirel::OpenFileAt(
      dir.Value, "data",
      mirel::OpenRead | mirel::OpenWrite | mirel::OpenCreate | mirel::OpenExclusive, 0600));
  ASSERT_GE(file.Value, 0);
  for (const Write &write : GetParam().Writes)
    ASSERT_TRUE(mirel::WriteAt(file.Value, write.Bytes.data(), write.Bytes.size(), write.Offset));
  EXPECT_EQ(readFile(box.file("data")), GetParam().Expected);

  // Read back through the descriptor, from each offset to the end.
  const std::string &expected = GetParam().Expected;
  for (uint64_t offset = 0; offset <= expected.size(); offset += 3) {
    char buffer[64] = {};
    const int64_t n = mirel::ReadAt(file.Value, buffer, sizeof buffer, offset);
    ASSERT_EQ(n, static_cast<int64_t>(expected.size() - offset)) << "at " << offset;
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), expected.substr(offset));
  }
  mirel::TFileStatus st;
  ASSERT_TRUE(mirel::StatFile(file.Value, st));
  EXPECT_EQ(st.Kind, mirel::TFileKind::File);
  EXPECT_EQ(st.Size, expected.size());
}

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
  const Sandbox box;
  box.write("data", "abcdef");
  const Fd dir(mirel::OpenFolder(box.path().string()));
  const Fd file(mirel::OpenFileAt(dir.Value, "data", mirel::OpenRead | mirel::OpenWrite));
  ASSERT_GE(file.Value, 0);
  ASSERT_TRUE(mirel::TruncateFile(file.Value, GetParam().Size));
  ASSERT_TRUE(mirel::FlushFile(file.Value));
  EXPECT_EQ(readFile(box.file("data")), GetParam().Expected);
  mirel::TFileStatus st;
  ASSERT_TRUE(mirel::StatAt(dir.Value, "data", st));
  EXPECT_EQ(st.Size, GetParam().Size);
  EXPECT_EQ(st.Identity, mirel::IdentityOf(file.Value));
}

INSTANTIATE_TEST_SUITE_P(Sizes, Truncate,
                         ::testing::Values(TruncateCase{"Shrink", 2, "ab"},
                                           TruncateCase{"ToZero", 0, ""},
                                           TruncateCase{"Same", 6, "abcdef"},
                                           TruncateCase{"Grow", 9, std::string("abcdef\0\0\0", 9)}),
                         [](const ::testing::TestParamInfo<TruncateCase> &test) {
                           return std::string(test.param.Name);
                         });

TEST(FileAt, IdentityTellsFilesApartAndFollowsARename) {
  const Sandbox box;
  box.write("a", "1");
  box.write("b", "2");
  const Fd dir(mirel::OpenFolder(box.path().string()));
  const Fd a(mirel::OpenFileAt(dir.Value, "a", mirel::OpenRead));
  const Fd b(mirel::OpenFileAt(dir.Value, "b", mirel::OpenRead));
  ASSERT_GE(a.Value, 0);
  ASSERT_GE(b.Value, 0);
  EXPECT_NE(mirel::IdentityOf(a.Value), mirel::IdentityOf(b.Value));
  EXPECT_NE(mirel::IdentityOf(a.Value).Inode, 0u);
  ASSERT_TRUE(mirel::RenameAt(dir.Value, "a", "b"));
  mirel::TFileStatus st;
  ASSERT_TRUE(mirel::StatAt(dir.Value, "b", st));
  EXPECT_EQ(st.Identity, mirel::IdentityOf(a.Value));
  EXPECT_FALSE(mirel::StatAt(dir.Value, "a", st));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(mirel::IdentityOf(-1), mirel::TFileIdentity{});
}

TEST(FileAt, FolderPathOfTheDescriptor) {
  const Sandbox box;
  fs::create_directory(box.path() / "sub");
  const Fd dir(mirel::OpenFolder(box.file("sub")));
  ASSERT_GE(dir.Value, 0);
  const std::string expected = fs::canonical(box.path() / "sub").string() + "/";
  EXPECT_EQ(mirel::FolderPathOf(dir.Value), expected);
  // The descriptor keeps to its folder when the name moves.
  fs::rename(box.path() / "sub", box.path() / "moved");
  EXPECT_EQ(mirel::FolderPathOf(dir.Value), fs::canonical(box.path() / "moved").string() + "/");
  fs::remove(box.path() / "moved");
  EXPECT_EQ(mirel::FolderPathOf(dir.Value), "");
}

TEST(FileAt, DataAfterAHole) {
  const Sandbox box;
  const Fd dir(mirel::OpenFolder(box.path().string()));
  const Fd file(mirel::OpenFileAt(dir.Value, "sparse",
                                  mirel::OpenRead | mirel::OpenWrite | mirel::OpenCreate, 0600));
  ASSERT_GE(file.Value, 0);
  constexpr uint64_t at = 8 << 20;
  ASSERT_TRUE(mirel::WriteAt(file.Value, "x", 1, at));
  uint64_t data = 0;
  ASSERT_TRUE(mirel::NextDataAt(file.Value, 0, data));
  // Where the file system keeps holes, the data is found past the hole.
  EXPECT_LE(data, at);
  EXPECT_FALSE(mirel::NextDataAt(file.Value, at + 1, data));
  EXPECT_EQ(errno, ENXIO);
}

TEST(FileAt, FileNameStart) {
  const std::vector<std::pair<std::string, size_t>> cases{
      {"name", 0}, {"/name", 1}, {"a/b/name", 4}, {"a/", 2}, {"", 0}};
  for (const auto &[path, start] : cases)
    EXPECT_EQ(mirel::FileNameStart(path), start) << path;
}

} // namespace
