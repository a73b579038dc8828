/*
 * Checks CleanPath and JoinPath against tables of cases, among them ".." at and above the root,
 * doubled and trailing slashes, and names with spaces and non-ASCII bytes that must pass through
 * unchanged.
 */
#include "sync/remote_path.h"

#include <gtest/gtest.h>

namespace quill::sync {
namespace {

TEST(RemotePathTest, CleansLikeALexicalPathJoin) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},          {"/", "/"},
      {"//", "/"},        {"a/", "a"},
      {"/a//b/", "/a/b"}, {"./a/./b", "a/b"},
      {"/a/../b", "/b"},  {"/..", "/"},
      {"/../a", "/a"},    {"../a", "../a"},
      {"a/../..", ".."},  {"a/b/../../c", "c"},
      {"a/..", "."},      {"/a b/%#é", "/a b/%#é"},
  };
  // Each input is streamed with its failure, so a failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(RemotePathTest, JoinsParentAndName) {
  EXPECT_EQ(JoinPath("/", "index.html"), "/index.html");
  EXPECT_EQ(JoinPath("/www/", "asset"), "/www/asset");
  EXPECT_EQ(JoinPath("www/", "a b"), "www/a b");
  EXPECT_EQ(JoinPath("/www//x/", "y"), "/www/x/y");
  EXPECT_EQ(JoinPath("", "a"), "a");
  EXPECT_EQ(JoinPath("a", ""), "a");
  EXPECT_EQ(JoinPath("", ""), "");
}

}  // namespace
}  // namespace quill::sync
