/*
 * Checks that the server's log decodes with the release log's JSON rules, that any entry whose
 * path could leave its tree fails the whole log with an "unsafe path" error, and that encoding
 * then decoding returns every entry unchanged.
 */
#include "sync/server_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quill::sync {
namespace {

using ::testing::HasSubstr;

TEST(DecodeServerLogTest, ReadsALogWithTheProgramsJsonRules) {
  // Keys are matched whatever their case, a null still counts as an entry (with an empty path),
  // and an entry without md5f is accepted.
  Result<ReleaseLog> log = DecodeServerLog(R"([{"Path": "asset/a.css", "MD5F": "x"}, null, {"path": "asset"}])");
  ASSERT_TRUE(log.ok()) << log.error();
  ASSERT_EQ(log->size(), 3u);
  EXPECT_EQ((*log)[0].path, "asset/a.css");
  EXPECT_EQ((*log)[0].md5, "x");
  EXPECT_EQ((*log)[1].path, "");
  EXPECT_FALSE(DecodeServerLog("").ok());
  EXPECT_FALSE(DecodeServerLog(R"({"path": "a"})").ok());
}

// Paths of the server's log become paths on the server and below the release.
TEST(DecodeServerLogTest, RefusesEntriesThatCouldLeaveTheirTree) {
  // Parent steps, absolute paths, a share name, a drive letter and an escaped newline are each
  // refused, even after a valid entry.
  for (const char* path :
       {"../../etc/passwd", "asset/../../x", "/etc/passwd", R"(\\\\host\\share)", "C:/x", "asset/a\\u000a.css"}) {
    const std::string text =
        std::string(R"([{"path": "asset/ok.css", "md5f": "1"}, {"path": ")") + path + R"(", "md5f": "2"}])";
    Result<ReleaseLog> log = DecodeServerLog(text);
    ASSERT_FALSE(log.ok()) << path;
    EXPECT_THAT(log.error(), HasSubstr("unsafe path in entry \"")) << path;
  }
}

TEST(EncodeServerLogTest, WritesWhatDecodingReadsBack) {
  // A quote, a backslash, non-ASCII bytes, an empty md5 and a tab must all survive the round trip.
  const ReleaseLog log = {{"asset", ""}, {"asset/\"q\" \\ b\xc3\xa9.css", "ab12"}, {"index.html", "x\ty"}};
  Result<ReleaseLog> back = DecodeServerLog(EncodeServerLog(log));
  ASSERT_TRUE(back.ok()) << back.error();
  ASSERT_EQ(back->size(), log.size());
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ((*back)[i].path, log[i].path);
    EXPECT_EQ((*back)[i].md5, log[i].md5);
  }
  // An empty log encodes to a bare array that still decodes.
  EXPECT_TRUE(DecodeServerLog(EncodeServerLog({})).ok());
}

}  // namespace
}  // namespace quill::sync
