// The single-instance lock: where its file lives, and a second holder refused.
#include "platform/InstanceLock.h"

#include "sandbox.h"
#include "scopedenv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using mirel::test::Sandbox;
using mirel::test::ScopedEnv;

// XDG_RUNTIME_DIR is used only when it names an existing folder; unset, empty and missing values
// each fall back to a per-user folder under /tmp.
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
    // lstat does not follow links, so a link planted at the fallback path fails the folder check;
    // the mode test requires no group or other permission bits.
    struct stat st {};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0077, 0u);
  }
}

TEST(InstanceLock, SecondHolderInSameProcessIsRefused) {
  Sandbox box;
  ScopedEnv env("XDG_RUNTIME_DIR", box.path().c_str());
  mirel::InstanceLock first, second, other;
  EXPECT_EQ(first.Acquire("P3_a"), mirel::InstanceLock::Result::Acquired);
  // flock locks belong to the open file description: a second open is refused.
  EXPECT_EQ(second.Acquire("P3_a"), mirel::InstanceLock::Result::AlreadyRunning);
  // Another name gets its own lock file, so holding P3_a never blocks P3_b.
  EXPECT_EQ(other.Acquire("P3_b"), mirel::InstanceLock::Result::Acquired);
  // The file is the name plus ".lock" inside the runtime folder set above.
  EXPECT_TRUE(fs::exists(box.file("P3_a.lock")));
}
