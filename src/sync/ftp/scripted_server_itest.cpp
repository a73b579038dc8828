// The FTP transport against tests/servers/scripted_ftp.py: refusals, silence,
// a 421 in mid-session, multi-line replies, DOS listings, stalled transfers
// and a server without EPSV.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "console/screen.h"
#include "sync/ftp/ftp_remote.h"
#include "sync/ftp/ftp_test_servers.h"

namespace quill::sync {
namespace {

using ftp::testing::ScriptedParams;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// Short limits, so that silence shows in seconds.
const ftp::Timeouts kQuick{seconds(1), seconds(1)};

std::unique_ptr<Remote> Connect(const std::string& scenario, const ftp::Timeouts& timeouts = {}) {
  auto connection = ConnectFtp(ScriptedParams(scenario), timeouts);
  EXPECT_TRUE(connection.remote) << (connection.failure ? connection.failure->error : "");
  return std::move(connection.remote);
}

TEST(ScriptedFtpTest, RefusingGreetingIsAConnectionFailure) {
  auto params = ScriptedParams("greeting554");
  auto connection = ConnectFtp(params);
  ASSERT_TRUE(connection.failure.has_value());
  EXPECT_EQ(connection.failure->message, screen::ErrorConnection("Host/Port", params.conf_file));
  EXPECT_EQ(connection.failure->error, "554 No service for this client");
}

TEST(ScriptedFtpTest, SilentServerFailsTheConnectionWithinItsLimit) {
  auto params = ScriptedParams("silent");
  auto started = Clock::now();
  auto connection = ConnectFtp(params, kQuick);
  auto took = Clock::now() - started;
  ASSERT_TRUE(connection.failure.has_value());
  EXPECT_EQ(connection.failure->message, screen::ErrorConnection("Host/Port", params.conf_file));
  EXPECT_THAT(connection.failure->error, HasSubstr("no greeting from"));
  EXPECT_THAT(connection.failure->error, HasSubstr("within 1 s"));
  EXPECT_LT(took, seconds(5));
}

TEST(ScriptedFtpTest, RefusedLoginNeverShowsThePassword) {
  auto params = ScriptedParams("multiline");
  params.password = "wrong horse battery";
  auto connection = ConnectFtp(params);
  ASSERT_TRUE(connection.failure.has_value());
  EXPECT_EQ(connection.failure->message, screen::ErrorFTPLogin(params.conf_file));
  EXPECT_EQ(connection.failure->error, "530 Login incorrect: ***");
}

TEST(ScriptedFtpTest, A421EndsTheSessionForEveryLaterRequest) {
  auto remote = Connect("drop421");
  ASSERT_TRUE(remote);
  const std::string closing = "421 Service not available, closing control connection";
  Status made = remote->MakeDir("/a");
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error(), closing);
  Status removed = remote->RemoveFile("/b");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), closing);
  EXPECT_FALSE(remote->ReadWholeFile("/c").ok());
  EXPECT_FALSE(remote->WriteFile("/d", "x").ok());
  EXPECT_FALSE(remote->MakeTreeStart("/e"));
  bool visited = false;
  remote->WalkTree("/", [&](const RemoteEntry&) { visited = true; });
  EXPECT_FALSE(visited);
  Status closed = remote->Close();
  ASSERT_FALSE(closed.ok()) << "a lost session cannot say goodbye";
  EXPECT_EQ(closed.error(), closing);
}

TEST(ScriptedFtpTest, MultiLineRepliesAreReadWhole) {
  auto remote = Connect("multiline");
  ASSERT_TRUE(remote);
  Status made = remote->MakeDir("/exists");
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error(), "550 Cannot create directory: it already exists End of reason");
  // The next reply is still in step with its request.
  EXPECT_TRUE(remote->Close().ok());
}

TEST(ScriptedFtpTest, DosListingAfterRefusedMlsdWalksFromTheLastEntryDepthFirst) {
  auto remote = Connect("doslist");
  ASSERT_TRUE(remote);
  std::vector<std::string> walk;
  remote->WalkTree("", [&](const RemoteEntry& entry) {
    walk.push_back((entry.kind == EntryKind::kFile ? "file " : "dir ") + entry.path);
  });
  EXPECT_THAT(walk, ElementsAre("file /a b.txt", "dir /sub", "file /sub/inner.bin"));
  EXPECT_TRUE(remote->FindRootIndex("/a b.txt"));
  EXPECT_FALSE(remote->FindRootIndex("/sub"));
  EXPECT_TRUE(remote->Close().ok());
}

TEST(ScriptedFtpTest, StalledRetrieveEndsTheContentAndTheSession) {
  auto remote = Connect("stall", kQuick);
  ASSERT_TRUE(remote);
  auto started = Clock::now();
  auto content = remote->ReadWholeFile("/big");
  ASSERT_TRUE(content.ok()) << content.error();
  EXPECT_EQ(*content, "hello") << "what arrived before the stall";
  EXPECT_LT(Clock::now() - started, seconds(10));
  // The closing reply never came: the control connection is out of step.
  Status next = remote->MakeDir("/x");
  ASSERT_FALSE(next.ok());
  EXPECT_THAT(next.error(), HasSubstr("not answered for 1 s"));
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
  }
}

TEST(ScriptedFtpTest, PassiveModeIgnoresTheAnnouncedAddress) {
  auto remote = Connect("pasv");
  ASSERT_TRUE(remote);
  for (const char* path : {"/one", "/two"}) {
    auto content = remote->ReadWholeFile(path);
    ASSERT_TRUE(content.ok()) << content.error();
    EXPECT_EQ(*content, std::string("content of ") + path);
  }
  EXPECT_TRUE(remote->Close().ok());
}

}  // namespace
}  // namespace quill::sync
