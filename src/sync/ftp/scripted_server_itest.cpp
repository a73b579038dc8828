// The FTP transport against tests/servers/scripted_ftp.py: refusals, silence,
// a 421 in mid-session, multi-line replies, DOS listings, stalled transfers,
// a server without EPSV, and hostile servers: foreign names, endless and
// dripping transfers, cut transfers, echoed passwords, early data.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/md5.h"
#include "console/screen.h"
#include "testing/testing.h"
#include "sync/ftp/ftp_remote.h"
#include "sync/ftp/ftp_test_servers.h"

namespace quill::sync {
namespace {

using ::quill::testing::ReadAll;

using ftp::testing::ScriptedParams;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// Short limits, so that silence shows in seconds.
const ftp::Timeouts kQuick{seconds(1), seconds(1)};

// EXPECT records a failed connection but returns anyway, possibly a null remote, so each caller
// checks it with ASSERT_TRUE before use.
std::unique_ptr<Remote> Connect(const std::string& scenario, const ftp::Timeouts& timeouts = {}) {
  auto connection = ConnectFtp(ScriptedParams(scenario), timeouts);
  EXPECT_TRUE(connection.remote) << (connection.failure ? connection.failure->error : "");
  return std::move(connection.remote);
}

TEST(ScriptedFtpTest, RefusingGreetingIsAConnectionFailure) {
  auto params = ScriptedParams("greeting554");
  auto connection = ConnectFtp(params);
  ASSERT_TRUE(connection.failure.has_value());
  // A refused greeting counts as a connection failure, and the error is exactly the reply's "NNN
  // text".
  EXPECT_EQ(connection.failure->cause, FatalCause::kConnectFtp);
  EXPECT_EQ(connection.failure->error, "554 No service for this client");
}

TEST(ScriptedFtpTest, SilentServerFailsTheConnectionWithinItsLimit) {
  auto params = ScriptedParams("silent");
  auto started = Clock::now();
  auto connection = ConnectFtp(params, kQuick);
  auto took = Clock::now() - started;
  ASSERT_TRUE(connection.failure.has_value());
  EXPECT_EQ(connection.failure->cause, FatalCause::kConnectFtp);
  EXPECT_THAT(connection.failure->error, HasSubstr("no greeting from"));
  // The error names the one-second limit from kQuick; the 5 s bound only leaves room for a slow
  // machine.
  EXPECT_THAT(connection.failure->error, HasSubstr("within 1 s"));
  EXPECT_LT(took, seconds(5));
}

TEST(ScriptedFtpTest, RefusedLoginNeverShowsThePassword) {
  auto params = ScriptedParams("multiline");
  params.password = "wrong horse battery";
  auto connection = ConnectFtp(params);
  ASSERT_TRUE(connection.failure.has_value());
  EXPECT_EQ(connection.failure->cause, FatalCause::kLoginFtp);
  // The whole error is fixed, so no part of the password set above can appear; "***" stands in its
  // place.
  EXPECT_EQ(connection.failure->error, "530 Login incorrect: ***");
}

TEST(ScriptedFtpTest, A421EndsTheSessionForEveryLaterRequest) {
  auto remote = Connect("drop421");
  ASSERT_TRUE(remote);
  const std::string closing = "421 Service not available, closing control connection";
  // After the 421, each later call is expected to fail at once: file calls return the same closing
  // text, MakeTreeStart gives false, WalkTree never calls back, and Close fails too.
  // LostOnTimeBound stays false because the server ended the session, not a time limit.
  Status made = remote->MakeDir("/a");
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error(), closing);
  EXPECT_EQ(made.kind(), FailureKind::kConnectionLost);
  EXPECT_TRUE(remote->ConnectionLost());
  Status removed = remote->RemoveFile("/b");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), closing);
  EXPECT_FALSE(ReadAll(*remote, "/c").ok());
  EXPECT_FALSE(remote->WriteFile("/d", "x").ok());
  EXPECT_FALSE(remote->MakeTreeStart("/e"));
  bool visited = false;
  (void)remote->WalkTree("/", [&](const RemoteEntry&) { visited = true; });
  EXPECT_FALSE(visited);
  Status closed = remote->Close();
  ASSERT_FALSE(closed.ok()) << "a lost session cannot say goodbye";
  EXPECT_EQ(closed.error(), closing);
  EXPECT_FALSE(remote->LostOnTimeBound()) << "the server said goodbye; it did not stall";
}

TEST(ScriptedFtpTest, MultiLineRepliesAreReadWhole) {
  auto remote = Connect("multiline");
  ASSERT_TRUE(remote);
  Status made = remote->MakeDir("/exists");
  ASSERT_FALSE(made.ok());
  // The three lines of the 550 are joined into one text. Close then succeeding shows that no line
  // of that reply was left to be mistaken for the next reply.
  EXPECT_EQ(made.error(), "550 Cannot create directory: it already exists End of reason");
  // The next reply is still in step with its request.
  EXPECT_TRUE(remote->Close().ok());
}

TEST(ScriptedFtpTest, DosListingAfterRefusedMlsdWalksFromTheLastEntryDepthFirst) {
  auto remote = Connect("doslist");
  ASSERT_TRUE(remote);
  std::vector<std::string> walk;
  (void)remote->WalkTree("", [&](const RemoteEntry& entry) {
    walk.push_back((entry.kind == EntryKind::kFile ? "file " : "dir ") + entry.path);
  });
  EXPECT_THAT(walk, ElementsAre("file /a b.txt", "dir /sub", "file /sub/inner.bin"));
  // A file listed at the root is found, and the directory is not.
  EXPECT_TRUE(remote->FindRootIndex("/a b.txt"));
  EXPECT_FALSE(remote->FindRootIndex("/sub"));
  EXPECT_TRUE(remote->Close().ok());
}

// Downloads end our side of their data connection at once; a server that
// takes that for an aborted transfer costs one try more, once: from then on
// the session leaves its side open.
TEST(ScriptedFtpTest, DownloadsLeaveTheirSideOpenWhereTheServerAbortsOnItsEnd) {
  auto remote = Connect("halfclose");
  ASSERT_TRUE(remote);
  // The second round must succeed just like the first, showing that the extra try, if the server
  // needed one, is not repeated.
  for (int round = 0; round < 2; ++round) {
    auto listing = remote->ListDirectory("/");
    ASSERT_TRUE(listing.ok()) << listing.error();
    ASSERT_TRUE(listing->has_value());
    EXPECT_EQ((*listing)->size(), 2u);
    auto content = ReadAll(*remote, "/f");
    ASSERT_TRUE(content.ok()) << content.error();
    EXPECT_EQ(*content, "content of /f");
  }
  EXPECT_TRUE(remote->Close().ok());
}

TEST(ScriptedFtpTest, StalledRetrieveFailsAfterOneWaitAndEndsTheSession) {
  auto remote = Connect("stall", kQuick);
  ASSERT_TRUE(remote);
  auto started = Clock::now();
  auto content = ReadAll(*remote, "/big");
  ASSERT_FALSE(content.ok()) << "5 bytes of a stalled transfer are not the file";
  EXPECT_EQ(content.error(), "data connection: the server has not answered for 1 s");
  EXPECT_EQ(content.kind(), FailureKind::kConnectionLost);
  // A limit of 1.9 s allows only one 1 s wait, not a second one after the data connection gave up.
  EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(1900)) << "one wait, not two";
  // The closing reply never came: the control connection is out of step.
  started = Clock::now();
  // The later request fails with the same error in under 100 ms, without a new round trip, because
  // the session is already lost.
  Status next = remote->MakeDir("/x");
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.error(), content.error());
  EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(100));
  // Tried again, such a request gets one more try, not two.
  EXPECT_TRUE(remote->ConnectionLost());
  EXPECT_TRUE(remote->LostOnTimeBound());
  EXPECT_FALSE(remote->Close().ok());
}

TEST(ScriptedFtpTest, UnconfirmedStoreFailsOnceTheServerIsSilent) {
  // Small files go out with their STOR, larger ones after the go-ahead.
  for (std::size_t size : {std::size_t{10}, std::size_t{100000}}) {
    SCOPED_TRACE(size);
    auto remote = Connect("stall", kQuick);
    ASSERT_TRUE(remote);
    auto started = Clock::now();
    Status stored = remote->WriteFile("/f", std::string(size, 'x'));
    ASSERT_FALSE(stored.ok());
    EXPECT_THAT(stored.error(), HasSubstr("not answered for 1 s"));
    EXPECT_LT(Clock::now() - started, seconds(10));
    EXPECT_TRUE(remote->LostOnTimeBound());
  }
}

TEST(ScriptedFtpTest, PassiveModeIgnoresTheAnnouncedAddress) {
  auto remote = Connect("pasv");
  ASSERT_TRUE(remote);
  // Two reads in a row each succeed through a fresh passive connection, relying only on the
  // announced port.
  for (const char* path : {"/one", "/two"}) {
    auto content = ReadAll(*remote, path);
    ASSERT_TRUE(content.ok()) << content.error();
    EXPECT_EQ(*content, std::string("content of ") + path);
  }
  EXPECT_TRUE(remote->Close().ok());
}

TEST(HostileFtpTest, AnEndlessTreeOfForeignNamesIsWalkedInsideItsStartAndEnds) {
  auto remote = Connect("maze");
  ASSERT_TRUE(remote);
  std::vector<std::string> paths;
  const auto started = Clock::now();
  // The maze never ends, so the walk must stop at the 64-directory depth and within 30 s; every
  // path it reported must stay under its start.
  Status walked = remote->WalkTree("/web/asset", [&](const RemoteEntry& entry) { paths.push_back(entry.path); });
  EXPECT_LT(Clock::now() - started, seconds(30));
  ASSERT_FALSE(walked.ok());
  EXPECT_THAT(walked.error(), StartsWith("the remote tree is deeper than 64 directories at /web/asset/d/d/d/"));
  ASSERT_FALSE(paths.empty());
  for (const auto& path : paths) {
    EXPECT_THAT(path, StartsWith("/web/asset/"));
    EXPECT_THAT(path, Not(HasSubstr("..")));
    EXPECT_THAT(path, Not(HasSubstr("/etc/")));
    EXPECT_THAT(path, Not(HasSubstr("/b")));
  }
  // Plain names pass, whatever they hold; showing them safely is the screen's job.
  EXPECT_EQ(paths[0], "/web/asset/x\x1b[2K\x1b[1G [remove file] old.tmp");
  // "d" is listed twice in the maze but reported once.
  EXPECT_EQ(paths[1], "/web/asset/d") << "listed twice, walked once";
  EXPECT_EQ(paths[2], "/web/asset/d/x\x1b[2K\x1b[1G [remove file] old.tmp");
}

TEST(HostileFtpTest, EndlessTransfersStopAtTheirBound) {
  // Each bound gets its own session. The listing's bound is 67108864 bytes, while the file's is
  // the 1 << 20 = 1048576 passed to ReadWholeFile.
  auto listing = Connect("endless");
  ASSERT_TRUE(listing);
  Status walked = listing->WalkTree("/", [](const RemoteEntry&) {});
  ASSERT_FALSE(walked.ok());
  EXPECT_EQ(walked.error(), "the listing is larger than 67108864 bytes");
  EXPECT_EQ(walked.kind(), FailureKind::kOutOfBounds);

  auto file = Connect("endless");
  ASSERT_TRUE(file);
  auto read = file->ReadWholeFile("/web/archive/logrelease.json", 1 << 20);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "the file is larger than 1048576 bytes");
  EXPECT_EQ(read.kind(), FailureKind::kOutOfBounds);
}

TEST(HostileFtpTest, ADrippingTransferEndsAtTheRequestBound) {
  auto remote = Connect("drip", kQuick);
  ASSERT_TRUE(remote);
  const auto started = Clock::now();
  auto read = ReadAll(*remote, "/web/archive/logrelease.json");
  const auto took = Clock::now() - started;
  ASSERT_FALSE(read.ok());
  EXPECT_THAT(read.error(), HasSubstr("too slow: "));
  EXPECT_THAT(read.error(), HasSubstr("under 1024 bytes/s"));
  // With kQuick the drip fails between 2 and 4 seconds, and the error names the 1024 bytes/s rate
  // it fell under.
  EXPECT_GE(took, seconds(2));
  EXPECT_LT(took, seconds(4));
  EXPECT_TRUE(remote->LostOnTimeBound());
}

// A transfer the server breaks off is worth another try, and no missing file.
TEST(HostileFtpTest, ABrokenTransferFailsWithTheServersWords) {
  auto remote = Connect("cut");
  ASSERT_TRUE(remote);
  const std::pair<std::string, std::string> cases[] = {
      {"/log-reset.json", "426 Connection closed; transfer aborted"},
      {"/log-451.json", "451 Local error: disk read failed"},
  };
  for (const auto& [path, error] : cases) {
    auto read = remote->ReadWholeFile(path, 1 << 20);
    ASSERT_FALSE(read.ok()) << path << ": a cut-off file is not the whole file";
    EXPECT_EQ(read.error(), error);
    // 426 and 451 both map to kTransient in KindOfReply, and their error is the server's reply
    // text.
    EXPECT_EQ(read.kind(), FailureKind::kTransient) << path;
  }
  // A MakeDir that succeeds afterwards shows that the closing replies of both cut transfers were
  // read, keeping the control connection in step.
  EXPECT_TRUE(remote->MakeDir("/still-in-step").ok());
}

TEST(HostileFtpTest, StoreSendsDataOnlyAfterTheGoAhead) {
  auto remote = Connect("early");
  ASSERT_TRUE(remote);
  // The sizes cover an empty file, a small one and a large one; each must succeed against a server
  // that sends its go-ahead late.
  for (std::size_t size : {std::size_t{0}, std::size_t{10}, std::size_t{100000}}) {
    Status stored = remote->WriteFile("/f", std::string(size, 'x'));
    EXPECT_TRUE(stored.ok()) << size << ": " << stored.error();
  }
}

TEST(HostileFtpTest, ThePasswordNeverShowsWhateverReplyRepeatsIt) {
  // Each username picks a different way for the echo scenario to fail the login; each error must
  // show "***" and never the password.
  for (const char* user : {"malformed", "closing", "type", "split"}) {
    auto params = ScriptedParams("echo");
    params.username = user;
    auto connection = ConnectFtp(params);
    ASSERT_TRUE(connection.failure.has_value()) << user;
    EXPECT_THAT(connection.failure->error, Not(HasSubstr(params.password))) << user;
    EXPECT_THAT(connection.failure->error, HasSubstr("***")) << user;
  }
  auto params = ScriptedParams("echo");
  params.username = "every";
  auto connection = ConnectFtp(params);
  ASSERT_TRUE(connection.remote);
  Remote& remote = *connection.remote;
  std::vector<std::string> errors;
  auto keep = [&](const Status& status) {
    if (!status.ok()) errors.push_back(status.error());
  };
  // With the "every" user the session logs in, and the error of each later request, Close
  // included, must not hold the password either.
  keep(remote.RemoveFile("/web/x"));
  keep(remote.RemoveDir("/web/x"));
  keep(remote.Replace("/web/a", "/web/b"));
  keep(remote.Close());
  ASSERT_FALSE(errors.empty());
  for (const auto& error : errors) EXPECT_THAT(error, Not(HasSubstr(params.password)));
}

// A login directory is sent back in a CWD when a relative path needs it:
// one that would carry a second command is never used.
TEST(HostileFtpTest, ALoginDirectoryThatWouldBreakACommandIsNotUsed) {
  auto params = ScriptedParams("echo");
  params.username = "pwd";
  auto connection = ConnectFtp(params);
  ASSERT_TRUE(connection.remote) << connection.failure->error;
  Remote& remote = *connection.remote;
  // An absolute path still works, so the login directory the server gave was not used to leave the
  // start.
  ASSERT_TRUE(remote.ListDirectory("/web/").ok()) << "the session left its login directory";
  auto read = remote.ReadWholeFile("relative.txt", 100);
  ASSERT_FALSE(read.ok());
  // A relative path needs that login directory, so the read fails with this text while the session
  // stays up.
  EXPECT_THAT(read.error(), HasSubstr("login directory is unknown"));
  EXPECT_FALSE(remote.ConnectionLost());
  EXPECT_TRUE(remote.Close().ok());
}

TEST(HostileFtpTest, APortOutsideTheRangeIsRefusedBeforeConnecting) {
  // Ports are checked before any connection is tried, and the error repeats the number as given,
  // negative ones included.
  for (long long port : {86556LL, 65536LL, 0LL, -21LL}) {
    auto params = ScriptedParams("echo");
    params.port = port;
    auto connection = ConnectFtp(params);
    ASSERT_TRUE(connection.failure.has_value()) << port;
    EXPECT_EQ(connection.failure->cause, FatalCause::kConnectFtp);
    EXPECT_EQ(connection.failure->error, "port " + std::to_string(port) + " is outside 1-65535");
  }
}

// A file's MD5 comes from the digest command that FEAT offers, with MD5
// chosen first for HASH; a server that offers none, or will not compute MD5
// after all, has the file read back.
TEST(ScriptedFtpTest, DigestsComeFromTheCommandTheServerOffers) {
  struct Case {
    std::string user;
    DigestMethod method;
  };
  const std::string path = "/web/a b.txt";
  const Case cases[] = {{"hash", DigestMethod::kFtpHash},
                        {"xmd5", DigestMethod::kFtpXmd5},
                        {"nomd5", DigestMethod::kReadBack},
                        {"optsrefused", DigestMethod::kReadBack},
                        {"garbled", DigestMethod::kReadBack}};
  Md5 md5;
  md5.Update("content of " + path);
  const std::string expected = *md5.HexDigest();
  for (const Case& c : cases) {
    auto params = ScriptedParams("digest");
    params.username = c.user;
    auto connection = ConnectFtp(params);
    ASSERT_TRUE(connection.remote) << c.user;
    // Each session asks twice, since HASH picks MD5 only once per session; both answers must match
    // the same digest and method.
    for (int again = 0; again < 2; ++again) {  // HASH chooses MD5 once per session
      auto digest = connection.remote->DigestOf(path, 1000);
      ASSERT_TRUE(digest.ok()) << c.user << ": " << digest.error();
      EXPECT_EQ(digest->md5, expected) << c.user;
      EXPECT_EQ(digest->method, c.method) << c.user;
    }
    if (c.method != DigestMethod::kReadBack) {
      // For HASH and XMD5 a missing file must report not found.
      EXPECT_TRUE(connection.remote->DigestOf("/web/missing.txt", 1000).IsNotFound()) << c.user;
    }
    EXPECT_TRUE(connection.remote->Close().ok()) << c.user;
  }
}

}  // namespace
}  // namespace quill::sync
