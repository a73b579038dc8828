// What only POSIX systems show: file modes that bind an unprivileged user,
// and links measured by their own size.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "local/files.h"
#include "testing/testing.h"

namespace quill::local {
namespace {

namespace fs = std::filesystem;

// Runs check in a child process that permissions bind (root's would not be),
// below a tree that the child may enter.
bool HoldsWithoutPrivilege(const fs::path& tree, const std::function<bool()>& check) {
  // Each directory below tree that is not set to none is opened to group and others for reading
  // and entering. A directory locked to none stays locked, since that lock is what a test checks.
  for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && fs::status(it->path()).permissions() != fs::perms::none) {
      fs::permissions(it->path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    }
  }
  // Only adds read and enter for others to the root, leaving its other bits as they are.
  fs::permissions(tree, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  pid_t pid = fork();
  if (pid == 0) {
    // As root, the child sets its group before its user, since a process that is no longer root
    // could not change its group afterwards. A drop that fails exits with 2, which counts as a
    // failed check.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    // _exit, so the child runs none of the exit handlers copied from the test process.
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal counts as failure, as a nonzero status does.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ReadFileTest, AnUnreadableFileExistsWithoutContent) {
  testing::TempDir dir;
  fs::path locked = dir.Write("locked", "secret");
  fs::permissions(locked, fs::perms::none);
  EXPECT_TRUE(HoldsWithoutPrivilege(dir.path(), [&] {
    FileContent file = ReadFile(locked);
    return file.exists && file.bytes.empty();
  }));
}

TEST(DirSizeTest, CountsLinksByTheirOwnSizeAndFollowsNone) {
  testing::TempDir dir;
  testing::WriteSizedFile(dir.path() / "outside" / "big.bin", 4 * 1024 * 1024);
  dir.Write("release/a.txt", "12345");
  fs::create_directory_symlink(dir.path() / "outside", dir.path() / "release" / "link");
  const std::int64_t link_size = static_cast<std::int64_t>((dir.path() / "outside").string().size());
  // A link's own size on POSIX is the length of its target path, so release sums a.txt's 5 bytes
  // plus that length. The 4 MiB behind the link is not counted.
  EXPECT_EQ(TreeSize(dir.path() / "release"), 5 + link_size);
  fs::create_directory_symlink(dir.path() / "outside", dir.path() / "root-link");
  EXPECT_EQ(TreeSize(dir.path() / "root-link"), link_size);
}

TEST(DirSizeTest, StopsAtTheFirstUnreadableDirectory) {
  testing::TempDir dir;
  dir.Write("release/a/1", "1");
  dir.Write("release/b/22", "22");
  dir.Write("release/c/333", "333");
  fs::permissions(dir.path() / "release" / "b", fs::perms::none);
  // In byte order a comes first and adds its 1 byte; b cannot be listed and stops the walk, so c's
  // 3 bytes are never added.
  EXPECT_TRUE(HoldsWithoutPrivilege(dir.path(), [&] { return TreeSize(dir.path() / "release") == 1; }));
  EXPECT_TRUE(HoldsWithoutPrivilege(dir.path(), [&] { return TreeSize(dir.path() / "release" / "c") == 3; }));
}

}  // namespace
}  // namespace quill::local
