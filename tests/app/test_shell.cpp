// Product identity, folders, the engine bundle and the single-instance lock.
#include "app/Bundle.h"
#include "app/Identity.h"
#include "app/WorkFolder.h"
#include "platform/FileHandle.h"
#include "platform/InstanceLock.h"
#include "platform/TempFolder.h"

#include "sandbox.h"
#include "scopedenv.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using mirel::test::readFile;
using mirel::test::Sandbox;
using mirel::test::ScopedEnv;

// An empty display name falls back to the product id alone, and the expected mutex name ends in
// the product id after a fixed prefix and an underscore.
TEST(Identity, TitleAndMutexName) {
  EXPECT_EQ(mirel::ApplicationTitle(mirel::DisplayName, mirel::ProductId), "Mirel(s) 다운로드");
  EXPECT_EQ(mirel::ApplicationTitle("", "mirelS"), "mirelS 다운로드");
  EXPECT_EQ(mirel::InstanceMutexName("mirelS"), "15fab0e9-9dd5-4600-9184-b839343ec1db_P3_mirelS");
}

// The switch counts only in argv[1], and only as the exact, case-sensitive "-console". Anything
// after it is ignored, and the same text in a later position does not count.
TEST(Identity, ConsoleSwitchOnlyAsFirstArgumentExactly) {
  struct Case {
    std::vector<const char *> argv;
    bool console;
  };
  const std::array<Case, 7> cases{{
      {{"dl"}, false},
      {{"dl", "-console"}, true},
      {{"dl", "-console", "x"}, true},
      {{"dl", "-Console"}, false},
      {{"dl", "/console"}, false},
      {{"dl", "--console"}, false},
      {{"dl", "x", "-console"}, false},
  }};
  // argc comes from the vector's size, and the vector has no trailing null pointer the way a real
  // argv does, so ParseShowEngineConsole must rely on argc alone.
  for (const Case &c : cases)
    EXPECT_EQ(mirel::ParseShowEngineConsole(static_cast<int>(c.argv.size()), c.argv.data()),
              c.console)
        << c.argv.back();
}

TEST(Identity, ServerUrlFromEnvironmentOrBuild) {
  struct Case {
    const char *env;
    const char *builtIn;
    const char *expected;
  };
  const std::array<Case, 5> cases{{
      {nullptr, "http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
      {"", "http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
      {"http://staging:81/dl/", "http://127.0.0.1:8080/", "http://staging:81/dl/"},
      {"http://staging:81/dl", "http://127.0.0.1:8080/", "http://staging:81/dl/"},
      {nullptr, "http://x", "http://x/"},
  }};
  for (const Case &c : cases)
    EXPECT_EQ(mirel::ResolveServerBaseUrl(c.env, c.builtIn), c.expected);
  // The overload without arguments reads MIREL_SERVER_URL itself. ScopedEnv sets the variable only
  // for the rest of this test.
  ScopedEnv env("MIREL_SERVER_URL", "http://127.0.0.9:9/base");
  EXPECT_EQ(mirel::ResolveServerBaseUrl(), "http://127.0.0.9:9/base/");
}

// The key follows the same precedence as the URL but passes through unchanged, with no slash or
// other change. Both sources empty gives an empty key rather than an error.
TEST(Identity, PublisherKeyFromEnvironmentOrBuild) {
  const char *built = "vYFegrjyk8w17FhlozlXdDFGGCOjU3mApu0R+veN5Q4=";
  const char *other = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
  struct Case {
    const char *env;
    const char *builtIn;
    const char *expected;
  };
  const std::array<Case, 5> cases{{
      {nullptr, built, built},
      // An empty variable never switches a built-in key off.
      {"", built, built},
      {other, built, other},
      {other, "", other},
      {nullptr, "", ""},
  }};
  for (const Case &c : cases)
    EXPECT_EQ(mirel::ResolvePublisherKey(c.env, c.builtIn), c.expected);
  // The overload without arguments reads MIREL_PUBLISHER_KEY itself.
  ScopedEnv env("MIREL_PUBLISHER_KEY", other);
  EXPECT_EQ(mirel::ResolvePublisherKey(), other);
}

// TMPDIR is used when it names an existing directory, with exactly one trailing slash (dirSlash is
// not doubled). A file, a missing path, or an unset or empty TMPDIR falls to an absolute
// XDG_CACHE_HOME, and otherwise to $HOME/.cache/. Whichever result comes back must exist as a
// directory afterwards.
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
  // HOME points into the sandbox, so the fallback cache folder is made there and not in the real
  // home.
  ScopedEnv homeEnv("HOME", home.c_str());
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.tmpdir ? c.tmpdir : "(unset)") + " " +
                 (c.xdgCache ? c.xdgCache : "(unset)"));
    // Each ScopedEnv lives inside the loop body, so every case starts from its own values, and the
    // trace prints a null value as "(unset)".
    ScopedEnv tmpEnv("TMPDIR", c.tmpdir);
    ScopedEnv xdgEnv("XDG_CACHE_HOME", c.xdgCache);
    EXPECT_EQ(mirel::GetTempFolder(), c.expected);
    EXPECT_TRUE(fs::is_directory(c.expected));
  }
  // A cache folder we made is private to the user.
  EXPECT_EQ(fs::status(home + "/.cache").permissions() & fs::perms::all, fs::perms::owner_all);
}

// MakeWorkFolder(temp, name) yields temp + name + "/" with mode 0700. Calling it or
// MakeEngineFolder again on existing folders returns the same path.
TEST(Folders, WorkAndEngineFolders) {
  Sandbox box;
  const std::string temp = box.path().string() + "/";
  mirel::TPrivateFolder work = mirel::MakeWorkFolder(temp, "mirelS");
  ASSERT_TRUE(work.IsOpen());
  EXPECT_EQ(work.Path(), temp + "mirelS/");
  // Masking with perms::all drops the special bits, so owner_all here means exactly 0700.
  EXPECT_EQ(fs::status(work.Path()).permissions() & fs::perms::all, fs::perms::owner_all);
  // A second run finds both folders and reuses them.
  EXPECT_EQ(mirel::MakeWorkFolder(temp, "mirelS").Path(), work.Path());
  EXPECT_EQ(mirel::MakeEngineFolder(work, "mirelS_TXDownTemp").Path(),
            work.Path() + "mirelS_TXDownTemp/");
  EXPECT_EQ(mirel::MakeEngineFolder(work, "mirelS_TXDownTemp").Path(),
            work.Path() + "mirelS_TXDownTemp/");

  // A file in the way of the engine subfolder: the work folder serves.
  box.write("other/mirelS_TXDownTemp", "in the way");
  // The mode box.write gives the folder depends on the umask, so it is set to 0700 before the
  // folder is opened as a work folder.
  fs::permissions(temp + "other", fs::perms::owner_all);
  const mirel::TPrivateFolder other = mirel::MakeWorkFolder(temp, "other");
  // When a file takes the engine subfolder's name, MakeEngineFolder falls back to the work folder
  // itself. Callers therefore cannot assume the engine path lies below the work path, and the last
  // part of the cleanup test covers that case.
  EXPECT_EQ(mirel::MakeEngineFolder(other, "mirelS_TXDownTemp").Path(), temp + "other/");
  // A link at the engine folder's name is removed, never followed.
  fs::create_directories(temp + "elsewhere");
  // The link's target stays empty after the call below, which shows that nothing was made through
  // the link.
  fs::create_directory_symlink(temp + "elsewhere", work.Path() + "linked");
  const mirel::TPrivateFolder linked = mirel::MakeEngineFolder(work, "linked");
  ASSERT_TRUE(linked.IsOpen());
  EXPECT_FALSE(fs::is_symlink(work.Path() + "linked"));
  EXPECT_TRUE(fs::is_empty(temp + "elsewhere"));
  // A work folder that cannot be made: not open, and not somebody's doing.
  box.write("blocked", "file, not folder");
  // The parent "blocked" is a regular file, so creation fails. Refused() is false here, which
  // separates this plain failure from a folder that exists but is not private.
  const mirel::TPrivateFolder blocked = mirel::MakeWorkFolder(temp + "blocked/", "mirelS");
  EXPECT_FALSE(blocked.IsOpen());
  EXPECT_FALSE(blocked.Refused());
}

// Only a folder that no one else can change is used: what someone else made
// or may write, and any link, is refused.
TEST(Folders, OnlyAPrivateWorkFolderIsUsed) {
  // plant builds the hostile entry at temp + "mirelS". rootOnly marks the cases that need root.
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
         // Giving the folder to a different uid needs root, which is why this case is marked
         // rootOnly.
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
         // The sticky bit does not make a world-writable folder acceptable.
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
    // Without root the chown in the planting step would fail, so the case is skipped instead.
    if (c.rootOnly && geteuid() != 0)
      continue;
    Sandbox box;
    const std::string temp = box.path().string() + "/";
    // "elsewhere" is the link target in one case. Checking that it stays empty after every case
    // shows that nothing was written through any link.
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
    // Each link points to victim, so any write that followed one would overwrite "precious".
    fs::create_symlink(victim, work.Path() + name);
  }
  ASSERT_TRUE(mirel::WriteBundleEntry("zlib", "pyd", work, "zlib.pyd"));
  ASSERT_TRUE(mirel::WriteBundleEntry("CoreIni", "INI", work, "Core.ini"));
  mirel::TFileIdentity engine;
  // For the engine entry the write also records the written file's identity, and the reopened
  // descriptor must match it.
  ASSERT_TRUE(mirel::WriteBundleEntry("Down", "exe", work, "ZULdnheadless.exe", &engine));
  EXPECT_EQ(readFile(victim), "precious");
  for (const char *name : {"zlib.pyd", "Core.ini", "ZULdnheadless.exe"})
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(work.Path() + name))) << name;
  const mirel::FileHandle file(work.OpenFile("ZULdnheadless.exe"));
  EXPECT_EQ(mirel::IdentityOf(file.Fd), engine);

  // A link to be read through is not opened; ClearName removes it.
  fs::create_symlink(victim, work.Path() + "Download.ini");
  // OpenFile returns -1 for a link instead of following it.
  EXPECT_EQ(work.OpenFile("Download.ini"), -1);
  // ClearName removes the link itself and reports true. For a directory it reports false and
  // leaves the directory in place, and CreateFile then fails on the name.
  EXPECT_TRUE(work.ClearName("Download.ini"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(work.Path() + "Download.ini")));
  // A folder under the name stays and is reported.
  fs::create_directory(work.Path() + "sub");
  EXPECT_FALSE(work.ClearName("sub"));
  EXPECT_EQ(work.CreateFile("sub", 0644), -1);
  EXPECT_EQ(readFile(victim), "precious");
}

// Every BundleTable row is written and compared byte for byte. The "Down" row must be executable
// and must match the engine when this tree built one. INI rows must match assets/Core.ini when it
// exists. Every other row is always checked against assets/bundle/<FileName>, for example
// zlib.pyd.
TEST(Bundle, EveryRowWrittenByteExact) {
  Sandbox box;
  const std::string assets = std::string(MIREL_SOURCE_DIR) + "/assets/";
  for (const mirel::TBundleRow &row : mirel::BundleTable) {
    const std::string path = box.file(row.FileName);
    ASSERT_TRUE(mirel::WriteBundleEntry(row.Name, row.Type, path)) << row.FileName;
    const std::string written = readFile(path);
    EXPECT_FALSE(written.empty()) << row.FileName;
    const std::string kind = row.Type;
    // The engine row is picked by its name, while INI rows are picked by their type.
    if (std::string(row.Name) == "Down") {
      EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::none);
      // The engine this tree builds, when it builds one.
      const std::string engine = std::string(MIREL_BINARY_DIR) + "/transfer-engine/mirel-engine";
      if (fs::exists(engine)) {
        EXPECT_EQ(written, readFile(engine));
      }
    } else if (kind == "INI") {
      if (fs::exists(assets + "Core.ini")) {
        EXPECT_EQ(written, readFile(assets + "Core.ini"));
      }
    } else {
      EXPECT_EQ(written, readFile(assets + "bundle/" + row.FileName)) << row.FileName;
    }
  }
}

// Lookup ignores case in both the name and the type, but the type must still match: "CoreIni" as
// "exe" is not found.
TEST(Bundle, LookupIgnoresCaseAndRefusesUnknown) {
  const auto exact = mirel::FindBundleResource("CoreIni", "INI");
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(mirel::FindBundleResource("COREINI", "ini"), exact);
  EXPECT_EQ(mirel::FindBundleResource("coreini", "Ini"), exact);
  EXPECT_FALSE(mirel::FindBundleResource("CoreIni", "exe").has_value());
  EXPECT_FALSE(mirel::FindBundleResource("nothing", "pyd").has_value());
  Sandbox box;
  // An unknown entry returns false before any file is created.
  EXPECT_FALSE(mirel::WriteBundleEntry("nothing", "pyd", box.file("x")));
  EXPECT_FALSE(fs::exists(box.file("x")));
}

TEST(Bundle, ReplacesOldFilesAndReportsUnwritablePaths) {
  Sandbox box;
  const std::string path = box.write("zlib.pyd", std::string(100000, 'o'));
  // The old file is 100000 bytes of 'o' and read-only. The equality check below fails if the write
  // leaves any of its old tail behind.
  fs::permissions(path, fs::perms::owner_read);
  // Root may write a read-only file; the point is the old bytes are all gone.
  ASSERT_TRUE(mirel::WriteBundleEntry("zlib", "pyd", path));
  EXPECT_EQ(readFile(path), readFile(std::string(MIREL_SOURCE_DIR) + "/assets/bundle/zlib.pyd"));
  // A missing parent folder and a path that is itself a directory both return false.
  EXPECT_FALSE(mirel::WriteBundleEntry("zlib", "pyd", box.file("no/such/folder/zlib.pyd")));
  EXPECT_FALSE(mirel::WriteBundleEntry("zlib", "pyd", box.path().string()));
}

// CleanUpEngineFolder deletes the bundle files and the named metainfo. It removes the folder only
// when nothing else is left in it.
TEST(Bundle, CleanUpRemovesOnlyWhatThePreparationWrote) {
  Sandbox box;
  const std::string work = box.path().string() + "/mirelS/";
  const std::string engine = work + "mirelS_TXDownTemp/";
  fs::create_directories(engine);
  for (const mirel::TBundleRow &row : mirel::BundleTable)
    ASSERT_TRUE(mirel::WriteBundleEntry(row.Name, row.Type, engine + row.FileName));
  box.write("mirelS/mirelS_TXDownTemp/mirelS.setup.exe.torrent", "d4:infode");
  box.write("mirelS/Download.ini", "[Connection]\nWaitTime=3\n");
  box.write("mirelS/setup.bin", "setup");

  // The engine folder holds only bundle files and the metainfo, so the whole folder goes. The
  // files in the work folder above it are untouched.
  mirel::CleanUpEngineFolder(engine, "mirelS.setup.exe.torrent");
  EXPECT_FALSE(fs::exists(engine));
  EXPECT_TRUE(fs::exists(work + "Download.ini"));
  EXPECT_TRUE(fs::exists(work + "setup.bin"));

  // An unknown file keeps the engine folder.
  fs::create_directories(engine);
  box.write("mirelS/mirelS_TXDownTemp/stranger", "x");
  ASSERT_TRUE(mirel::WriteBundleEntry("zlib", "pyd", engine + "zlib.pyd"));
  // The unknown file keeps the folder in place, but the bundle file next to it is still deleted.
  mirel::CleanUpEngineFolder(engine, "mirelS.setup.exe.torrent");
  EXPECT_FALSE(fs::exists(engine + "zlib.pyd"));
  EXPECT_TRUE(fs::exists(engine + "stranger"));

  // The work folder as engine folder: bundle and metainfo go, the rest stays.
  for (const mirel::TBundleRow &row : mirel::BundleTable)
    ASSERT_TRUE(mirel::WriteBundleEntry(row.Name, row.Type, work + row.FileName));
  box.write("mirelS/mirelS.setup.exe.torrent", "d4:infode");
  // This mirrors the fallback where the work folder serves as the engine folder. Only bundle names
  // and the metainfo go, and the folder stays because other files remain.
  mirel::CleanUpEngineFolder(work, "mirelS.setup.exe.torrent");
  EXPECT_TRUE(fs::exists(work + "Download.ini"));
  EXPECT_TRUE(fs::exists(work + "setup.bin"));
  EXPECT_FALSE(fs::exists(work + "mirelS.setup.exe.torrent"));
  for (const mirel::TBundleRow &row : mirel::BundleTable)
    EXPECT_FALSE(fs::exists(work + row.FileName)) << row.FileName;
}

// A set, existing XDG_RUNTIME_DIR is used with a trailing slash. An unset, empty or missing one
// falls back to /tmp/mirel-<uid>/, which must be a real directory with no group or other
// permission bits.
TEST(InstanceLockFolder, RuntimeDirOrPrivateTmpFolder) {
  Sandbox box;
  {
    ScopedEnv env("XDG_RUNTIME_DIR", box.path().c_str());
    EXPECT_EQ(mirel::InstanceLockFolder(), box.path().string() + "/");
  }
  for (const char *value : {static_cast<const char *>(nullptr), "", "/no/such/folder"}) {
    ScopedEnv env("XDG_RUNTIME_DIR", value);
    const std::string folder = mirel::InstanceLockFolder();
    EXPECT_EQ(folder, "/tmp/mirel-" + std::to_string(getuid()) + "/");
    struct stat st {};
    // lstat is used so that a link at that path fails the S_ISDIR check instead of being followed.
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0077, 0u);
  }
}

TEST(InstanceLock, SecondHolderInSameProcessIsRefused) {
  Sandbox box;
  ScopedEnv env("XDG_RUNTIME_DIR", box.path().c_str());
  // All three lock objects live in one process, so the refusal below comes from the lock on the
  // file, not from a process check.
  mirel::InstanceLock first, second, other;
  EXPECT_EQ(first.Acquire("P3_a"), mirel::InstanceLock::Result::Acquired);
  // flock locks belong to the open file description: a second open is refused.
  EXPECT_EQ(second.Acquire("P3_a"), mirel::InstanceLock::Result::AlreadyRunning);
  // A different name uses a different lock file, so its lock is independent of "P3_a".
  EXPECT_EQ(other.Acquire("P3_b"), mirel::InstanceLock::Result::Acquired);
  // The lock file is named "<name>.lock" inside InstanceLockFolder().
  EXPECT_TRUE(fs::exists(box.file("P3_a.lock")));
}
