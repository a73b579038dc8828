// A server whose SFTP replies lie (tests/servers/stall_server.py, lying
// port): a malformed reply, one to a request never sent, one of the wrong
// kind or one longer than any reply may be puts the connection out of step.
// Every lane on it is then lost with the same reason, at once: also a lane
// whose own request the server holds, which must not wait for the silence
// limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "sync/sftp/sftp_connect.h"
#include "sync/sftp/sftp_itest_env.h"

namespace quill::sync {
namespace {

using itest::SshServerEnv;
using std::chrono::steady_clock;
using ::testing::HasSubstr;

// Far beyond what a lie takes to be noticed; the waits below must end long before it.
constexpr std::chrono::milliseconds kSilenceLimit{30000};
constexpr std::chrono::milliseconds kMostWait{8000};

TEST(SftpLyingServerTest, ALieLosesTheConnectionForEveryLane) {
  SshServerEnv env;
  QUILL_REQUIRE_SSH_SERVER(env);
  ConnectParams params = env.ScriptedParams("QUILL_SSH_LYING_PORT");
  SftpOptions options;
  options.silence_limit = kSilenceLimit;

  struct Case {
    const char* mark;
    std::function<void(Remote&, const std::string&)> ask;
  } cases[] = {
      {"unknown-id", [](Remote& r, const std::string& p) { (void)r.HasDirectory(p); }},
      {"wrong-kind", [](Remote& r, const std::string& p) { (void)r.HasDirectory(p); }},
      {"huge-length", [](Remote& r, const std::string& p) { (void)r.RemoveFile(p); }},
      {"cut-status", [](Remote& r, const std::string& p) { (void)r.MakeDir(p); }},
      {"name-count", [](Remote& r, const std::string& p) { (void)r.WalkTree(p, [](const RemoteEntry&) {}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mark);
    Connection connection = ConnectSftp(params, options);
    ASSERT_TRUE(connection.remote) << connection.failure->error;
    std::unique_ptr<Remote> first = std::move(connection.remote);
    std::unique_ptr<Remote> second = first->OpenLane();
    ASSERT_TRUE(second);
    // Answered requests on both lanes first: the connection is in step.
    EXPECT_FALSE(first->HasDirectory("plain"));
    EXPECT_FALSE(second->HasDirectory("plain"));

    // The server never answers this one: it is under way when the lie comes.
    std::thread held([&] { (void)second->HasDirectory("held"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = steady_clock::now();
    c.ask(*first, std::string("dir-") + c.mark);
    held.join();
    EXPECT_LT(steady_clock::now() - start, kMostWait);

    EXPECT_TRUE(first->ConnectionLost());
    EXPECT_TRUE(second->ConnectionLost());
    const Status later = second->MakeDir("later");
    ASSERT_FALSE(later.ok());
    EXPECT_THAT(later.error(), HasSubstr("connection lost: the server"));
    EXPECT_EQ(first->RemoveFile("other").error(), later.error());
    EXPECT_FALSE(first->OpenLane());
    EXPECT_TRUE(second->Close().ok());
    EXPECT_TRUE(first->Close().ok());
  }
}

}  // namespace
}  // namespace quill::sync
