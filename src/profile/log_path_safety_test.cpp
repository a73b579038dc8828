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
}

TEST(LogPathSafetyTest, QuotesPathsTheWayTheLogWritesThem) {
  EXPECT_EQ(QuotedForScreen("a/b.html"), "\"a/b.html\"");
  EXPECT_EQ(QuotedForScreen("C:\\x\"y"), "\"C:\\\\x\\\"y\"");
  EXPECT_EQ(QuotedForScreen(std::string("\t\n\r\0\x1B\x7F\xC3\xA9", 8)), "\"\\t\\n\\r\\u0000\\u001b\\u007f\xC3\xA9\"");
}

}  // namespace
}  // namespace quill
