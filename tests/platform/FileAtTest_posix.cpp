// Files reached through a folder held open, what only Linux has: a Unix link
// under a name is never followed, the path of an open folder, data after a
// hole. The cases of every system are in FileAtTest.cpp.
#include "platform/FileAt.h"
#include "platform/FileHandle.h"

#include "sandbox.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace mirel::test;
using Fd = mirel::FileHandle;

struct LinkCase {
  const char *Name;
  // Runs the operation on "link" in the folder; true when it succeeded.
  std::function<bool(int dirFd)> Run;
  // Succeeds is the expected result of Run. Every case also checks afterwards that the target was
  // left untouched.
  bool Succeeds;
};

class LinkUnderName : public ::testing::TestWithParam<LinkCase> {};

// Each case gets a new sandbox where "link" points at "target", which holds "secret". Whatever Run
// does, target must still hold "secret".
TEST_P(LinkUnderName, IsNeverFollowed) {
  const Sandbox box;
  box.write("target", "secret");
  fs::create_symlink(box.file("target"), box.file("link"));
  const Fd dir(mirel::OpenFolder(box.path().string()));
  ASSERT_GE(dir.Fd, 0);

  EXPECT_EQ(GetParam().Run(dir.Fd), GetParam().Succeeds);
  // The target is as it was, whatever the operation did to the link.
  EXPECT_EQ(readFile(box.file("target")), "secret");
}

// Opens "link" with the given flags and, if that worked, overwrites its start and closes it. The
// returned number only signals success, since that descriptor is already closed.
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
                                 // True when the open worked or failed for any reason other than
                                 // ELOOP. Expecting false therefore demands a refusal with ELOOP,
                                 // the error given for a link that is not followed.
                                 return fd.Fd >= 0 || errno != ELOOP;
                               },
                               false},
                      LinkCase{"OpenForWritingTruncated",
                               [](int dirFd) {
                                 // The open must fail on the link itself, so the truncation never
                                 // reaches target.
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
                                 // The link already takes the name, so an exclusive create fails
                                 // whether or not links would be followed.
                                 return openAndWrite(dirFd, mirel::OpenWrite | mirel::OpenCreate |
                                                                mirel::OpenExclusive) >= 0;
                               },
                               false},
                      LinkCase{"OpenAsFolder",
                               [](int dirFd) {
                                 // OpenFolderAt on a link to a file must fail, not open what the
                                 // link points at.
                                 const Fd fd(mirel::OpenFolderAt(dirFd, "link"));
                                 return fd.Fd >= 0;
                               },
                               false},
                      LinkCase{"StatSeesTheLinkItself",
                               [](int dirFd) {
                                 mirel::TFileStatus st;
                                 // StatAt reports the link as Other, and its size is not 6, the
                                 // length of "secret". Both show that the link itself was
                                 // examined.
                                 return mirel::StatAt(dirFd, "link", st) &&
                                        st.Kind == mirel::TFileKind::Other && st.Size != 6;
                               },
                               true},
                      LinkCase{"RemoveTakesTheLinkOnly",
                               [](int dirFd) {
                                 mirel::TFileStatus st;
                                 // After removal, "link" is gone with ENOENT while "target" can
                                 // still be found.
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
                                 // Renaming a fresh file onto "link" replaces the link, so the
                                 // name now shows a plain File and target keeps its contents.
                                 return fd.Fd >= 0 && mirel::RenameAt(dirFd, "new", "link") &&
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
  ASSERT_GE(dir.Fd, 0);
  const Fd real(mirel::OpenFolderAt(dir.Fd, "real"));
  EXPECT_GE(real.Fd, 0);
  // A link to a folder is refused even though "real", the folder it points at, opens fine.
  const Fd linked(mirel::OpenFolderAt(dir.Fd, "linked"));
  EXPECT_LT(linked.Fd, 0);
}

TEST(FileAt, FolderPathOfTheDescriptor) {
  const Sandbox box;
  fs::create_directory(box.path() / "sub");
  const Fd dir(mirel::OpenFolder(box.file("sub")));
  ASSERT_GE(dir.Fd, 0);
  // FolderPathOf gives the canonical path ending in a slash. The expected value is canonicalised
  // too, so links in the sandbox's own path do not matter.
  const std::string expected = fs::canonical(box.path() / "sub").string() + "/";
  EXPECT_EQ(mirel::FolderPathOf(dir.Fd), expected);
  // The descriptor keeps to its folder when the name moves.
  fs::rename(box.path() / "sub", box.path() / "moved");
  // After the folder is renamed, the descriptor reports the new path.
  EXPECT_EQ(mirel::FolderPathOf(dir.Fd), fs::canonical(box.path() / "moved").string() + "/");
  fs::remove(box.path() / "moved");
  // Once the folder is removed, FolderPathOf gives an empty string.
  EXPECT_EQ(mirel::FolderPathOf(dir.Fd), "");
}

TEST(FileAt, DataAfterAHole) {
  const Sandbox box;
  const Fd dir(mirel::OpenFolder(box.path().string()));
  const Fd file(mirel::OpenFileAt(dir.Fd, "sparse",
                                  mirel::OpenRead | mirel::OpenWrite | mirel::OpenCreate, 0600));
  ASSERT_GE(file.Fd, 0);
  // 8 << 20 is 8 MiB; one byte written there leaves everything before it unwritten.
  constexpr uint64_t at = 8 << 20;
  ASSERT_TRUE(mirel::WriteAt(file.Fd, "x", 1, at));
  uint64_t data = 0;
  ASSERT_TRUE(mirel::NextDataAt(file.Fd, 0, data));
  // Where the file system keeps holes, the data is found past the hole.
  EXPECT_LE(data, at);
  // Past the last byte there is no more data: NextDataAt returns false and sets errno to ENXIO.
  EXPECT_FALSE(mirel::NextDataAt(file.Fd, at + 1, data));
  EXPECT_EQ(errno, ENXIO);
}

// FileNameStart gives the index after the last slash, or 0 when there is none. For example
// "a/b/name" gives 4, and "a/" gives 2, the end of the string.
TEST(FileAt, FileNameStart) {
  const std::vector<std::pair<std::string, size_t>> cases{
      {"name", 0}, {"/name", 1}, {"a/b/name", 4}, {"a/", 2}, {"", 0}};
  for (const auto &[path, start] : cases)
    EXPECT_EQ(mirel::FileNameStart(path), start) << path;
}

} // namespace
