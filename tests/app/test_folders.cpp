// The folders a run works in: the temp folder, the private work and engine
// folders, and files written only through the folder's descriptor.
#include "app/Bundle.h"
#include "app/WorkFolder.h"
#include "platform/FileHandle.h"
#include "platform/TempFolder.h"

#include "sandbox.h"
#include "scopedenv.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace fs = std::filesystem;
using mirel::test::readFile;
using mirel::test::Sandbox;
using mirel::test::ScopedEnv;

TEST(Folders, TempFolderIsTmpdirOrTheUsersCache) {
  Sandbox box;
  const std::string file = box.write("plain-file", "x");
  const std::string dir = box.path().string();
  const std::string home = dir + "/home";
  fs::create_directories(home);
  struct Case {
    const char *tmpdir;
    const char *xdgCache;
    std::string expected;
  };
  const std::string dirSlash = dir + "/";
  const std::string xdg = dir + "/xdg/cache";
  const std::array<Case, 7> cases{{
      {dir.c_str(), nullptr, dirSlash},
      {dirSlash.c_str(), xdg.c_str(), dirSlash},
      // No usable TMPDIR: the user's cache folder, made when missing.
      {file.c_str(), nullptr, home + "/.cache/"},
      {"/no/such/folder", nullptr, home + "/.cache/"},
      {nullptr, nullptr, home + "/.cache/"},
      {nullptr, xdg.c_str(), xdg + "/"},
      // A relative XDG_CACHE_HOME is not a place to use.
      {"", "relative/cache", home + "/.cache/"},
  }};
  ScopedEnv homeEnv("HOME", home.c_str());
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.tmpdir ? c.tmpdir : "(unset)") + " " +
                 (c.xdgCache ? c.xdgCache : "(unset)"));
    ScopedEnv tmpEnv("TMPDIR", c.tmpdir);
    ScopedEnv xdgEnv("XDG_CACHE_HOME", c.xdgCache);
    EXPECT_EQ(mirel::GetTempFolder(), c.expected);
    EXPECT_TRUE(fs::is_directory(c.expected));
  }
  // A cache folder we made is private to the user.
  EXPECT_EQ(fs::status(home + "/.cache").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(Folders, WorkAndEngineFolders) {
  Sandbox box;
  const std::string temp = box.path().string() + "/";
  mirel::TPrivateFolder work = mirel::MakeWorkFolder(temp, "mirelS");
  ASSERT_TRUE(work.IsOpen());
  EXPECT_EQ(work.Path(), temp + "mirelS/");
  EXPECT_EQ(fs::status(work.Path()).permissions() & fs::perms::all, fs::perms::owner_all);
  // A second run finds both folders and reuses them.
  EXPECT_EQ(mirel::MakeWorkFolder(temp, "mirelS").Path(), work.Path());
  EXPECT_EQ(mirel::MakeEngineFolder(work, "mirelS_TXDownTemp").Path(),
            work.Path() + "mirelS_TXDownTemp/");
  EXPECT_EQ(mirel::MakeEngineFolder(work, "mirelS_TXDownTemp").Path(),
            work.Path() + "mirelS_TXDownTemp/");

  // A file in the way of the engine subfolder: the work folder serves.
  box.write("other/mirelS_TXDownTemp", "in the way");
  fs::permissions(temp + "other", fs::perms::owner_all);
  const mirel::TPrivateFolder other = mirel::MakeWorkFolder(temp, "other");
  EXPECT_EQ(mirel::MakeEngineFolder(other, "mirelS_TXDownTemp").Path(), temp + "other/");
  // A link at the engine folder's name is removed, never followed.
  fs::create_directories(temp + "elsewhere");
  fs::create_directory_symlink(temp + "elsewhere", work.Path() + "linked");
  const mirel::TPrivateFolder linked = mirel::MakeEngineFolder(work, "linked");
  ASSERT_TRUE(linked.IsOpen());
  EXPECT_FALSE(fs::is_symlink(work.Path() + "linked"));
  EXPECT_TRUE(fs::is_empty(temp + "elsewhere"));
  // A work folder that cannot be made: not open, and not somebody's doing.
  box.write("blocked", "file, not folder");
  const mirel::TPrivateFolder blocked = mirel::MakeWorkFolder(temp + "blocked/", "mirelS");
  EXPECT_FALSE(blocked.IsOpen());
  EXPECT_FALSE(blocked.Refused());
}

// Only a folder that no one else can change is used: what someone else made
// or may write, and any link, is refused.
TEST(Folders, OnlyAPrivateWorkFolderIsUsed) {
  struct Case {
    const char *what;
    std::function<void(const std::string &temp)> plant; // makes temp + "mirelS"
    bool rootOnly;
  };
  const std::array<Case, 6> cases{{
      {"another user's folder",
       [](const std::string &t) {
         fs::create_directory(t + "mirelS");
         fs::permissions(t + "mirelS", fs::perms::owner_all);
         ASSERT_EQ(chown((t + "mirelS").c_str(), 65534, 65534), 0);
       },
       true},
      {"group-writable",
       [](const std::string &t) {
         fs::create_directory(t + "mirelS");
         fs::permissions(t + "mirelS", fs::perms::owner_all | fs::perms::group_all);
       },
       false},
      {"world-writable",
       [](const std::string &t) {
         fs::create_directory(t + "mirelS");
         fs::permissions(t + "mirelS", fs::perms::all);
       },
       false},
      {"world-writable with sticky bit",
       [](const std::string &t) {
         fs::create_directory(t + "mirelS");
         fs::permissions(t + "mirelS", fs::perms::all | fs::perms::sticky_bit);
       },
       false},
      {"a link to a folder elsewhere",
       [](const std::string &t) { fs::create_directory_symlink(t + "elsewhere", t + "mirelS"); },
       false},
      {"a file", [](const std::string &t) { std::ofstream(t + "mirelS") << "x"; }, false},
  }};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.rootOnly && geteuid() != 0)
      continue;
    Sandbox box;
    const std::string temp = box.path().string() + "/";
    fs::create_directory(temp + "elsewhere");
    c.plant(temp);
    const mirel::TPrivateFolder work = mirel::MakeWorkFolder(temp, "mirelS");
    EXPECT_FALSE(work.IsOpen());
    EXPECT_TRUE(work.Refused());
    EXPECT_TRUE(fs::is_empty(temp + "elsewhere"));
  }
  // The engine folder under the same rule.
  if (geteuid() == 0) {
    Sandbox box;
    const std::string temp = box.path().string() + "/";
    const mirel::TPrivateFolder work = mirel::MakeWorkFolder(temp, "mirelS");
    fs::create_directory(work.Path() + "mirelS_TXDownTemp");
    ASSERT_EQ(chown((work.Path() + "mirelS_TXDownTemp").c_str(), 65534, 65534), 0);
    EXPECT_TRUE(mirel::MakeEngineFolder(work, "mirelS_TXDownTemp").Refused());
  }
}

// Files are written through the folder's descriptor: a link planted under a
// name is replaced by the file, and what it pointed to stays as it was.
TEST(Folders, WritesNeverFollowALink) {
  Sandbox box;
  const std::string temp = box.path().string() + "/";
  const std::string victim = box.write("victim", "precious");
  const mirel::TPrivateFolder work = mirel::MakeWorkFolder(temp, "mirelS");
  ASSERT_TRUE(work.IsOpen());
  for (const char *name : {"zlib.pyd", "Core.ini", "ZULdnheadless.exe"}) {
    SCOPED_TRACE(name);
    fs::create_symlink(victim, work.Path() + name);
  }
  ASSERT_TRUE(mirel::WriteBundleEntry("zlib", "pyd", work, "zlib.pyd"));
  ASSERT_TRUE(mirel::WriteBundleEntry("CoreIni", "INI", work, "Core.ini"));
  mirel::TFileIdentity engine;
  ASSERT_TRUE(mirel::WriteBundleEntry("Down", "exe", work, "ZULdnheadless.exe", &engine));
  EXPECT_EQ(readFile(victim), "precious");
  for (const char *name : {"zlib.pyd", "Core.ini", "ZULdnheadless.exe"})
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(work.Path() + name))) << name;
  const mirel::FileHandle file(work.OpenFile("ZULdnheadless.exe"));
  EXPECT_EQ(mirel::IdentityOf(file.Fd), engine);

  // A link to be read through is not opened; ClearName removes it.
  fs::create_symlink(victim, work.Path() + "Download.ini");
  EXPECT_EQ(work.OpenFile("Download.ini"), -1);
  EXPECT_TRUE(work.ClearName("Download.ini"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(work.Path() + "Download.ini")));
  // A folder under the name stays and is reported.
  fs::create_directory(work.Path() + "sub");
  EXPECT_FALSE(work.ClearName("sub"));
  EXPECT_EQ(work.CreateFile("sub", 0644), -1);
  EXPECT_EQ(readFile(victim), "precious");
}
