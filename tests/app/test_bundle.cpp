// The engine bundle: each row written byte for byte, looked up by name and
// type, and cleaned up again.
#include "app/Bundle.h"

#include "sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using mirel::test::readFile;
using mirel::test::Sandbox;

TEST(Bundle, EveryRowWrittenByteExact) {
  Sandbox box;
  const std::string assets = std::string(MIREL_SOURCE_DIR) + "/assets/";
  // Each row is written through WriteBundleEntry into its own sandbox file and then compared with
  // the source it must come from.
  for (const mirel::TBundleRow &row : mirel::BundleTable) {
    const std::string path = box.file(row.FileName);
    ASSERT_TRUE(mirel::WriteBundleEntry(row.Name, row.Type, path)) << row.FileName;
    const std::string written = readFile(path);
    EXPECT_FALSE(written.empty()) << row.FileName;
    const std::string kind = row.Type;
    // The engine and Core.ini rows are the files the build embedded (this
    // tree's engine or a placeholder, the asset or a placeholder).
    if (std::string(row.Name) == "Down") {
      EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::none);
      ASSERT_TRUE(fs::is_regular_file(MIREL_BUNDLE_ENGINE_FILE)) << MIREL_BUNDLE_ENGINE_FILE;
      EXPECT_EQ(written, readFile(MIREL_BUNDLE_ENGINE_FILE));
    } else if (kind == "INI") {
      ASSERT_TRUE(fs::is_regular_file(MIREL_BUNDLE_CORE_INI)) << MIREL_BUNDLE_CORE_INI;
      EXPECT_EQ(written, readFile(MIREL_BUNDLE_CORE_INI));
    } else {
      // Every other row is compared with its copy under assets/bundle in the source tree.
      EXPECT_EQ(written, readFile(assets + "bundle/" + row.FileName)) << row.FileName;
    }
  }
}

TEST(Bundle, LookupIgnoresCaseAndRefusesUnknown) {
  const auto exact = mirel::FindBundleResource("CoreIni", "INI");
  ASSERT_TRUE(exact.has_value());
  // Name and type both match without regard to case: each spelling finds the same row as the exact
  // one.
  EXPECT_EQ(mirel::FindBundleResource("COREINI", "ini"), exact);
  EXPECT_EQ(mirel::FindBundleResource("coreini", "Ini"), exact);
  // A known name with the wrong type is not found.
  EXPECT_FALSE(mirel::FindBundleResource("CoreIni", "exe").has_value());
  EXPECT_FALSE(mirel::FindBundleResource("nothing", "pyd").has_value());
  Sandbox box;
  // An unknown entry returns false and leaves no file behind at the path.
  EXPECT_FALSE(mirel::WriteBundleEntry("nothing", "pyd", box.file("x")));
  EXPECT_FALSE(fs::exists(box.file("x")));
}

TEST(Bundle, ReplacesOldFilesAndReportsUnwritablePaths) {
  Sandbox box;
  // 100000 bytes of 'o', so any old byte left behind shows in the comparison below.
  const std::string path = box.write("zlib.pyd", std::string(100000, 'o'));
  fs::permissions(path, fs::perms::owner_read);
  // Root may write a read-only file; the point is the old bytes are all gone.
  ASSERT_TRUE(mirel::WriteBundleEntry("zlib", "pyd", path));
  EXPECT_EQ(readFile(path), readFile(std::string(MIREL_SOURCE_DIR) + "/assets/bundle/zlib.pyd"));
  // A path under a folder that does not exist fails, and so does a path that is itself a folder.
  EXPECT_FALSE(mirel::WriteBundleEntry("zlib", "pyd", box.file("no/such/folder/zlib.pyd")));
  EXPECT_FALSE(mirel::WriteBundleEntry("zlib", "pyd", box.path().string()));
}

TEST(Bundle, CleanUpRemovesOnlyWhatThePreparationWrote) {
  Sandbox box;
  const std::string work = box.path().string() + "/mirelS/";
  const std::string engine = work + "mirelS_TXDownTemp/";
  fs::create_directories(engine);
  for (const mirel::TBundleRow &row : mirel::BundleTable)
    ASSERT_TRUE(mirel::WriteBundleEntry(row.Name, row.Type, engine + row.FileName));
  // The metainfo sits inside the engine folder, while Download.ini and setup.bin sit beside it in
  // the work folder.
  box.write("mirelS/mirelS_TXDownTemp/mirelS.setup.exe.torrent", "d4:infode");
  box.write("mirelS/Download.ini", "[Connection]\nWaitTime=3\n");
  box.write("mirelS/setup.bin", "setup");

  // With only bundle files and the named metainfo inside, the whole engine folder goes, while the
  // work folder's other files stay.
  mirel::CleanUpEngineFolder(engine, "mirelS.setup.exe.torrent");
  EXPECT_FALSE(fs::exists(engine));
  EXPECT_TRUE(fs::exists(work + "Download.ini"));
  EXPECT_TRUE(fs::exists(work + "setup.bin"));

  // An unknown file keeps the engine folder.
  fs::create_directories(engine);
  box.write("mirelS/mirelS_TXDownTemp/stranger", "x");
  ASSERT_TRUE(mirel::WriteBundleEntry("zlib", "pyd", engine + "zlib.pyd"));
  // The bundle file is removed, but the unknown file stays and keeps the folder in place.
  mirel::CleanUpEngineFolder(engine, "mirelS.setup.exe.torrent");
  EXPECT_FALSE(fs::exists(engine + "zlib.pyd"));
  EXPECT_TRUE(fs::exists(engine + "stranger"));

  // The work folder as engine folder: bundle and metainfo go, the rest stays.
  for (const mirel::TBundleRow &row : mirel::BundleTable)
    ASSERT_TRUE(mirel::WriteBundleEntry(row.Name, row.Type, work + row.FileName));
  box.write("mirelS/mirelS.setup.exe.torrent", "d4:infode");
  // When the work folder itself is cleaned, only the bundle files and the named metainfo are
  // removed.
  mirel::CleanUpEngineFolder(work, "mirelS.setup.exe.torrent");
  EXPECT_TRUE(fs::exists(work + "Download.ini"));
  EXPECT_TRUE(fs::exists(work + "setup.bin"));
  EXPECT_FALSE(fs::exists(work + "mirelS.setup.exe.torrent"));
  for (const mirel::TBundleRow &row : mirel::BundleTable)
    EXPECT_FALSE(fs::exists(work + row.FileName)) << row.FileName;
}
