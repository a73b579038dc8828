// What only POSIX systems have: file modes.
#include <gtest/gtest.h>

#include "local/platform.h"
#include "testing/testing.h"

namespace quill::platform {
namespace {

namespace fs = std::filesystem;

// Expects modes 0700 and 0600 exactly, which holds only while the umask leaves the owner's bits
// alone. A second MakePrivateDirectory fails because mkdir refuses an existing name.
TEST(PlatformPosixTest, ProfileFilesAndTheirDirectoryArePrivate) {
  testing::TempDir dir;
  fs::path connections = dir.path() / "bin" / "connections";
  ASSERT_TRUE(MakePrivateDirectory(connections).ok());
  EXPECT_EQ(fs::status(connections).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(MakePrivateDirectory(connections).ok());

  fs::path file = connections / "a.json";
  ASSERT_TRUE(CreatePrivateFile(file, "{}").ok());
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // CreatePrivateFile makes no parent directories, so a missing parent gives the text of ENOENT
  // after "open" and the path.
  Status failed = CreatePrivateFile(connections / "no" / "b.json", "{}");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "open " + (connections / "no" / "b.json").string() + ": No such file or directory");
}

}  // namespace
}  // namespace quill::platform
