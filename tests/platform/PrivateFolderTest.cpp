// The private folder on every system: made, taken again, duplicated, its
// subfolders, and its own file calls. Who may change it (modes, owners, ACLs)
// and links in its place differ per system: tests/app/test_folders.cpp here,
// tests/windows/file_at_check.cpp for Windows.
#include "platform/PrivateFolder.h"

#include "platform/FileHandle.h"

#include "sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using mirel::TPrivateFolder;
using mirel::test::Sandbox;

// The sandbox's path with its trailing separator ("\" on Windows), as the
// folders take their parent.
std::string ParentOf(const Sandbox &box) {
  return (box.path() / "").string();
}

TEST(PrivateFolder, IsMadeTakenAgainDuplicatedAndHoldsSubfolders) {
  const Sandbox box;
  const std::string parent = ParentOf(box);
  const char separator = parent.back();
  const TPrivateFolder folder = TPrivateFolder::Open(parent, "work");
  ASSERT_TRUE(folder.IsOpen()) << "a new private folder is made and opened";
  EXPECT_EQ(folder.Path(), parent + "work" + separator);
  EXPECT_TRUE(fs::is_directory(box.path() / "work"));
  const TPrivateFolder again = TPrivateFolder::Open(parent, "work");
  EXPECT_TRUE(again.IsOpen() && !again.Refused()) << "the folder, made before, is taken again";
  EXPECT_EQ(mirel::IdentityOf(again.Fd()), mirel::IdentityOf(folder.Fd()));
  const TPrivateFolder copy = folder.Duplicate();
  EXPECT_TRUE(copy.IsOpen()) << "Duplicate holds the same folder";
  EXPECT_EQ(copy.Path(), folder.Path());
  EXPECT_EQ(mirel::IdentityOf(copy.Fd()), mirel::IdentityOf(folder.Fd()));
  const TPrivateFolder sub = folder.OpenSub("engine");
  EXPECT_TRUE(sub.IsOpen()) << "OpenSub makes a subfolder";
  EXPECT_EQ(sub.Path(), folder.Path() + "engine" + separator);
  EXPECT_TRUE(fs::is_directory(box.path() / "work" / "engine"));
}

TEST(PrivateFolder, AFileOrAFolderThatCannotBeMadeIsNoFolder) {
  const Sandbox box;
  const std::string parent = ParentOf(box);
  box.write("afile", "x");
  const TPrivateFolder onFile = TPrivateFolder::Open(parent, "afile");
  EXPECT_TRUE(!onFile.IsOpen() && onFile.Refused()) << "a file under the folder's name is refused";
  const TPrivateFolder noParent = TPrivateFolder::Open((box.path() / "missing" / "").string(), "x");
  EXPECT_TRUE(!noParent.IsOpen() && !noParent.Refused())
      << "a folder that cannot be made is neither open nor refused";
}

TEST(PrivateFolder, ItsOwnFileCalls) {
  const Sandbox box;
  const TPrivateFolder folder = TPrivateFolder::Open(ParentOf(box), "work");
  ASSERT_TRUE(folder.IsOpen());
  const mirel::FileHandle made(folder.CreateFile("created", 0644));
  EXPECT_TRUE(made.Fd >= 0 && mirel::WriteAt(made.Fd, "new", 3, 0)) << "CreateFile makes a file";
  const mirel::FileHandle read(folder.OpenFile("created"));
  char buffer[8] = {};
  EXPECT_TRUE(read.Fd >= 0 && mirel::ReadAt(read.Fd, buffer, sizeof buffer, 0) == 3)
      << "OpenFile reads it";
  EXPECT_EQ(std::string(buffer), "new");
  EXPECT_TRUE(folder.ClearName("created")) << "a plain file may stay under the name";
  EXPECT_TRUE(folder.ClearName("nothing")) << "as may nothing";
  fs::create_directory(box.path() / "work" / "afolder");
  EXPECT_LT(folder.OpenFile("afolder"), 0) << "OpenFile refuses a folder";
  EXPECT_FALSE(folder.ClearName("afolder")) << "ClearName leaves a folder in the way";
  EXPECT_LT(folder.CreateFile("afolder", 0644), 0) << "and CreateFile makes no file over it";
  EXPECT_LT(folder.OpenFile("missing"), 0);
}

} // namespace
