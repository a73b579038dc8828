/*
 * Checks joining and cleaning against table cases: doubled slashes, "." and ".." segments, empty
 * parts, the root, and names with spaces, "%" or non-ASCII bytes, which must pass through
 * unchanged.
 */
#include "sync/sftp/remote_path.h"

#include <gtest/gtest.h>

namespace quill::sync {
namespace {

struct PathCase {
  const char* parent;
  const char* name;
  const char* joined;
};

TEST(RemotePathTest, JoinCleansLikeSlashPaths) {
  const PathCase cases[] = {
      {"/var/www/archive", "a.txt", "/var/www/archive/a.txt"},
      {"/var/www//archive", "a.txt", "/var/www/archive/a.txt"},
      {"/var/www/./archive/", "img", "/var/www/archive/img"},
      {"/var/www/html/../archive", "x", "/var/www/archive/x"},
      {"archive", "x", "archive/x"},
      {"", "x", "x"},
      {"x", "", "x"},
      {"", "", ""},
      {"/", "x", "/x"},
      {"/..", "x", "/x"},
      {"../up", "x", "../up/x"},
      {"a/../..", "x", "../x"},
      {".", "x", "x"},
      {"a", "..", "."},
      {"dir with space", "50% #1 é", "dir with space/50% #1 é"},
      {"d", "...", "d/..."},
  };
  for (const auto& c : cases) {
    // The streamed parent and name identify which table row failed.
    EXPECT_EQ(JoinRemotePath(c.parent, c.name), c.joined) << "parent '" << c.parent << "' name '" << c.name << "'";
  }
}

TEST(RemotePathTest, CleanKeepsRootAndDot) {
  // Edge inputs: cleaning never yields an empty string, and never keeps a trailing slash except on
  // a lone root.
  EXPECT_EQ(CleanRemotePath(""), ".");
  EXPECT_EQ(CleanRemotePath("/"), "/");
  EXPECT_EQ(CleanRemotePath("//"), "/");
  EXPECT_EQ(CleanRemotePath("./"), ".");
  EXPECT_EQ(CleanRemotePath("/a/b/"), "/a/b");
}

}  // namespace
}  // namespace quill::sync
