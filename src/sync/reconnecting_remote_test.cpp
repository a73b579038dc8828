/*
 * Tests ReconnectingRemote and the safe uploads against a MemoryRemote with drops, stalls and
 * failures injected at chosen requests. Harness wraps one server session in a ReconnectingRemote
 * whose opener counts each open and whose pauses are recorded, not slept, so a test can check how
 * many sessions were reopened, which pauses came before them and the given_up() message. The
 * upload tests call SendFileSafely and WriteFileSafely on the server directly and check that a
 * failure leaves the old target and no temporary file.
 */
#include "sync/reconnecting_remote.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/memory_remote.h"
#include "testing/testing.h"

namespace quill::sync {
namespace {

using quill::testing::MemoryRemote;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Op = MemoryRemote::Op;
using std::chrono::milliseconds;

// A remote on server whose new sessions come from the server while opens_left
// allows, and fail after that.
struct Harness {
  explicit Harness(int opens_left = 10)
      : server(MemoryRemote::Protocol::kSftp),
        opens_left(opens_left),
        remote(
            server.Session(),
            [this] {
              ++opened;
              // Post-decrement compares the old count: with opens_left 0 the first open is
              // refused; with 10, ten opens succeed. A refused open still counts in opened.
              if (this->opens_left-- <= 0)
                return Connection{nullptr, ConnectFailure{FatalCause::kConnectFtp, "refused"}};
              // A new session of the same server, so files written before a drop are still there
              // after the reconnect.
              return Connection{server.Session(), std::nullopt};
            },
            [this](milliseconds pause) { pauses.push_back(pause); }) {
    server.AddFile("/w/a.css", "old");
  }

  // server must stay declared before remote: members are built in declaration order, and remote's
  // initializer calls server.Session().
  MemoryRemote server;
  int opens_left;
  int opened = 0;
  std::vector<milliseconds> pauses;
  ReconnectingRemote remote;
};

LocalFile Open(const quill::testing::TempDir& tmp, const std::string& content) {
  return LocalFile::Open(tmp.Write("local", content).string()).value();
}

TEST(ReconnectingRemoteTest, RequestBrokenByADroppedConnectionIsMadeAgainOnANewSession) {
  quill::testing::TempDir tmp;
  Harness h;
  h.server.DropAt(Op::kTransfer, "/w/a.css.quill-upload");
  LocalFile source = Open(tmp, "new content");

  EXPECT_FALSE(SendFileSafely(h.remote, "/w/a.css", source).has_value());
  EXPECT_EQ(h.server.Content("/w/a.css"), "new content");
  EXPECT_THAT(h.server.Tree("/w"), ElementsAre("f /w/a.css"));
  EXPECT_EQ(h.opened, 1);
  // Reconnect pauses before each open, so one successful open means exactly one pause, the first
  // of kReconnectPauses.
  EXPECT_THAT(h.pauses, ElementsAre(milliseconds(250)));
  EXPECT_FALSE(h.remote.given_up());

  // A read cut short by a drop ends without an error; it is read again.
  h.server.DropAt(Op::kRead, "/w/a.css");
  EXPECT_EQ(h.remote.ReadWholeFile("/w/a.css", 1 << 20).value(), "new content");
}

TEST(ReconnectingRemoteTest, NoNewSessionMeansNoFurtherRequestReachesTheServer) {
  Harness h(/*opens_left=*/0);
  h.server.DropAt(Op::kRemoveFile, "/w/a.css");

  Status removed = h.remote.RemoveFile("/w/a.css");
  ASSERT_FALSE(removed.ok());
  // Reconnect tries once per pause in kReconnectPauses, each open refused, then sets given_up_,
  // and Retried returns the dropped try's failure.
  EXPECT_EQ(h.opened, 3);
  EXPECT_THAT(h.pauses, ElementsAre(milliseconds(250), milliseconds(1000), milliseconds(3000)));
  ASSERT_TRUE(h.remote.given_up());
  EXPECT_EQ(*h.remote.given_up(), "the connection was lost and could not be opened again: refused");

  h.server.ClearRequests();
  EXPECT_FALSE(h.remote.MakeDir("/w/x").ok());
  EXPECT_FALSE(h.remote.HasDirectory("/w"));
  // Once given_up_ is set, Retried answers from its failed() value without touching a session, so
  // the server sees no request.
  EXPECT_TRUE(h.server.requests().empty());
  EXPECT_EQ(h.opened, 3);
}

TEST(ReconnectingRemoteTest, ConnectionThatBreaksAtEveryAttemptIsGivenUpAfterThree) {
  Harness h;
  h.server.DropAt(Op::kMakeDir, "/w/x", 10);
  EXPECT_FALSE(h.remote.MakeDir("/w/x").ok());
  // Try 1 drops and reopens, try 2 drops and reopens, try 3 drops and is the last attempt, so two
  // opens for three tries.
  EXPECT_EQ(h.opened, kRequestAttempts - 1);
  EXPECT_TRUE(h.remote.given_up());
  EXPECT_FALSE(h.server.HasDirectory("/w/x"));
}

// A server that held a request to a time bound (silent for two minutes, or
// dripping its answer) may well do so again: one more try after that, not
// kRequestAttempts of them, so that it holds the run for two bounds at most.
TEST(ReconnectingRemoteTest, ARequestHeldToATimeBoundIsTriedOnceMoreAtMost) {
  struct Case {
    const char* name;
    void (*inject)(MemoryRemote& server);
    // For "dropped, then held": try 1 drops (no time bound), try 2 is held so last_attempt becomes
    // 3, try 3 is held again and the remote gives up after 3 tries with 2 opens.
    int attempts;  // 0: the request got through
  } cases[] = {
      {"held at every try", [](MemoryRemote& s) { s.StallAt(Op::kMakeDir, "/w/x", 10); }, 2},
      {"held once", [](MemoryRemote& s) { s.StallAt(Op::kMakeDir, "/w/x", 1); }, 0},
      {"held, then dropped",
       [](MemoryRemote& s) {
         s.StallAt(Op::kMakeDir, "/w/x", 1);
         s.DropAt(Op::kMakeDir, "", 10);
       },
       2},
      {"dropped, then held",
       [](MemoryRemote& s) {
         s.DropAt(Op::kMakeDir, "/w/x", 1);
         s.StallAt(Op::kMakeDir, "", 10);
       },
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    c.inject(h.server);
    Status made = h.remote.MakeDir("/w/x");
    if (c.attempts == 0) {
      EXPECT_TRUE(made.ok());
      // The held try costs one reconnect; the second try goes through.
      EXPECT_EQ(h.opened, 1);
      EXPECT_FALSE(h.remote.given_up());
      continue;
    }
    EXPECT_FALSE(made.ok());
    EXPECT_EQ(h.opened, c.attempts - 1);
    ASSERT_TRUE(h.remote.given_up());
    EXPECT_EQ(*h.remote.given_up(), "the connection broke at each of " + std::to_string(c.attempts) + " attempts");
  }
}

// A failure at any step leaves the old file live and no temporary file.
TEST(SafeUploadTest, FailedTransferOrRenameLeavesTheOldFileAndNoTemporary) {
  quill::testing::TempDir tmp;
  for (Op op : {Op::kTransfer, Op::kReplace}) {
    MemoryRemote server(MemoryRemote::Protocol::kFtp);
    server.AddFile("/w/a.css", "old");
    // The transfer fails on the temporary name and the rename on the target; either way the
    // temporary file must be gone and the old content kept.
    server.Fail(op, op == Op::kReplace ? "/w/a.css" : "/w/a.css.quill-upload", "552 disk full");
    LocalFile source = Open(tmp, "new content");

    std::optional<UploadFailure> failure = SendFileSafely(server, "/w/a.css", source);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->stage, UploadFailure::Stage::kTransfer);
    EXPECT_EQ(failure->error, "552 disk full");
    EXPECT_EQ(server.Content("/w/a.css"), "old");
    EXPECT_THAT(server.Tree("/w"), ElementsAre("f /w/a.css"));

    server.Fail(Op::kWrite, "/w/a.css.quill-upload", "552 disk full");
    EXPECT_FALSE(WriteFileSafely(server, "/w/a.css", "log").ok());
    EXPECT_THAT(server.Tree("/w"), ElementsAre("f /w/a.css"));
  }
}

TEST(SafeUploadTest, ChangedLocalFileNeverGoesLive) {
  quill::testing::TempDir tmp;
  MemoryRemote server(MemoryRemote::Protocol::kSftp);
  server.AddFile("/w/a.css", "old");
  LocalFile source = Open(tmp, "new content");
  // The local file is rewritten, longer, after it was opened, so the upload must refuse it rather
  // than rename it into place.
  tmp.Write("local", "newer, longer content");

  std::optional<UploadFailure> failure = SendFileSafely(server, "/w/a.css", source);
  ASSERT_TRUE(failure.has_value());
  EXPECT_THAT(failure->error, HasSubstr("changed while sending"));
  EXPECT_EQ(server.Content("/w/a.css"), "old");
  EXPECT_THAT(server.Tree("/w"), ElementsAre("f /w/a.css"));
}

// Sessions send files of one directory at once, so two names never share a
// temporary name; the form of a name short enough stays as it always was.
TEST(SafeUploadTest, TemporaryNamesStayBesideTheTargetWithinTheNameLimit) {
  EXPECT_EQ(UploadTempPath("/w/a.css"), "/w/a.css.quill-upload");
  EXPECT_EQ(UploadTempPath("a.css"), "a.css.quill-upload");
  // A name this long gives a temporary name of exactly kMaxNameBytes; one byte more and
  // UploadTempPath switches to the hashed form below.
  const std::string longest_old(kMaxNameBytes - kUploadSuffix.size(), 'x');
  EXPECT_EQ(UploadTempPath("/w/d/" + longest_old), "/w/d/" + longest_old + ".quill-upload");

  const std::string one_more = longest_old + "y";
  const std::string temp = UploadTempPath("/w/d/" + one_more);
  // The hashed form is "quill-" plus 32 lowercase hex digits plus the suffix, kept in the target's
  // directory; it repeats for the same path and differs for another name or directory.
  const std::string digits = temp.substr(std::string("/w/d/quill-").size(), 32);
  EXPECT_EQ(temp, "/w/d/quill-" + digits + ".quill-upload");
  EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << digits;
  EXPECT_EQ(UploadTempPath("/w/d/" + one_more), temp);
  EXPECT_NE(UploadTempPath("/w/d/" + longest_old + "z"), temp);
  EXPECT_NE(UploadTempPath("/w/e/" + one_more), temp);
}

}  // namespace
}  // namespace quill::sync
