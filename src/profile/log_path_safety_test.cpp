#include "profile/log_path_safety.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

TEST(LogPathSafetyTest, NamesTheFirstEntryThatCouldLeaveItsTree) {
  for (const char* safe : {"", "archive", "asset/img/a.png", "a..b/..c/d..", ".hidden/./x", "dir/", "1:x", "ab:c",
                           "\xC3\xA9t\xC3\xA9/caf\xC3\xA9.html", "a b/c"}) {
    EXPECT_EQ(UnsafeLogPath({{"ok", ""}, {safe, "1"}}), std::nullopt) << safe;
  }
  for (const char* unsafe : {"/abs", "\\abs", "C:x", "c:", "z:\\x", "..", "../x", "a/..", "a\\..\\b", "a/../b", "a\tb",
                             "a\nb", "a\rb", "a\x7F", "a\x1F"}) {
    EXPECT_EQ(UnsafeLogPath({{"ok", ""}, {unsafe, ""}, {"/second", ""}}), unsafe) << unsafe;
  }
  EXPECT_EQ(UnsafeLogPath({{std::string("a\0b", 3), "1"}}), std::string("a\0b", 3));
  // The local log refuses every backslash; the server's copy may hold one
  // that an earlier run sent.
  EXPECT_EQ(UnsafeLogPath({{"a\\b", "1"}}), std::nullopt);
  EXPECT_EQ(RefusedReleaseLogPath({{"ok", "1"}, {"a\\b", "1"}, {"/abs", ""}}), "a\\b");
  EXPECT_EQ(RefusedReleaseLogPath({{"/abs", ""}}), "/abs");
}

// The server's copy of the log vouches for each path with one fingerprint.
TEST(LogPathSafetyTest, ALocalLogNamesAPathTwiceOnlyAlike) {
  const ReleaseLog repeated = {{"a", ""}, {"a/x", "1"}, {"b", "2"}, {"a/x", "1"}, {"a", ""}};
  EXPECT_EQ(RefusedReleaseLogPath(repeated), std::nullopt);
  EXPECT_EQ(WithoutRepeats(repeated), (ReleaseLog{{"a", ""}, {"a/x", "1"}, {"b", "2"}}));
  // The entry that contradicts an earlier one is named.
  EXPECT_EQ(RefusedReleaseLogPath({{"a/x", "1"}, {"b", ""}, {"a/x", "2"}, {"b", "3"}}), "a/x");
  EXPECT_EQ(RefusedReleaseLogPath({{"ok", "1"}, {"b", ""}, {"b", "3"}}), "b");
  // Paths are the same only byte for byte.
  EXPECT_EQ(RefusedReleaseLogPath({{"a/x", "1"}, {"a//x", "2"}, {"A/x", "3"}}), std::nullopt);
}

TEST(LogPathSafetyTest, QuotesPathsTheWayTheLogWritesThem) {
  EXPECT_EQ(QuotedForScreen("a/b.html"), "\"a/b.html\"");
  EXPECT_EQ(QuotedForScreen("C:\\x\"y"), "\"C:\\\\x\\\"y\"");
  EXPECT_EQ(QuotedForScreen(std::string("\t\n\r\0\x1B\x7F\xC3\xA9", 8)), "\"\\t\\n\\r\\u0000\\u001b\\u007f\xC3\xA9\"");
}

}  // namespace
}  // namespace quill
