// Connecting: host keys against known_hosts, the password, unreachable and
// misbehaving servers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "sync/sftp/sftp_connect.h"
#include "sync/sftp/sftp_itest_env.h"

namespace quill::sync {
namespace {

using itest::EnvOrEmpty;
using itest::SshServerEnv;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// SetUp applies QUILL_REQUIRE_SSH_SERVER to env_ before each test, and env_ supplies the
// parameters every test starts from.
class SftpConnectTest : public ::testing::Test {
 protected:
  void SetUp() override { QUILL_REQUIRE_SSH_SERVER(env_); }

  ConnectParams WithKnownHosts(const std::string& variant) const {
    ConnectParams params = env_.Params();
    // Picks one of the prepared known_hosts files by its name under env_.known_hosts_dir, such as
    // "changed" or "no-such-file".
    params.known_hosts = (env_.known_hosts_dir / variant).string();
    return params;
  }

  // Connects, expecting the fatal connection failure naming "data", and
  // returns its error text.
  std::string ExpectConnectionFailure(const ConnectParams& params) {
    Connection connection = ConnectSftp(params);
    EXPECT_FALSE(connection.remote);
    // Without a failure the expectation above has already failed; returning "" keeps the lines
    // below from reading an empty optional.
    if (!connection.failure) return "";
    EXPECT_EQ(connection.failure->cause, FatalCause::kConnectSsh);
    const std::string& error = connection.failure->error;
    EXPECT_FALSE(error.empty());
    // Every failure text must stay on one line and must never contain the test password.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_THAT(error, Not(HasSubstr(env_.password)));
    return error;
  }

  SshServerEnv env_;
};

TEST_F(SftpConnectTest, TrustsAKnownHostKeyInEveryFormOfKnownHosts) {
  // Every key type, plain or hashed, and files that know one key type only.
  for (const char* variant : {"plain", "hashed", "rsa", "ecdsa", "ed25519"}) {
    Connection connection = ConnectSftp(WithKnownHosts(variant));
    ASSERT_TRUE(connection.remote) << variant << ": " << connection.failure->error;
    EXPECT_FALSE(connection.failure.has_value());
    EXPECT_TRUE(connection.remote->FindRootIndex(".") == false) << variant;  // a request works
    EXPECT_TRUE(connection.remote->Close().ok());
  }
}

TEST_F(SftpConnectTest, RefusesAnUnknownHostKeyAndSaysHowToAddIt) {
  // The test port is not 22, so the server is named in the "[host]:port" form.
  const std::string entry = "[127.0.0.1]:" + std::to_string(env_.port);
  // An empty file and a missing one must both give the unknown-key message, with the SHA256
  // fingerprint and the ssh-keyscan line that adds the key.
  for (const char* variant : {"empty", "no-such-file"}) {
    ConnectParams params = WithKnownHosts(variant);
    const std::string error = ExpectConnectionFailure(params);
    EXPECT_THAT(
        error,
        AllOf(HasSubstr("host key of " + entry + " is not known"), HasSubstr("SHA256:"), HasSubstr(params.known_hosts),
              HasSubstr("ssh-keyscan -p " + std::to_string(env_.port) + " 127.0.0.1 >> " + params.known_hosts)))
        << variant;
  }
}

TEST_F(SftpConnectTest, RefusesAChangedHostKeyNamingTheOfferedKey) {
  const std::string error = ExpectConnectionFailure(WithKnownHosts("changed"));
  EXPECT_THAT(error, AllOf(HasSubstr("[127.0.0.1]:" + std::to_string(env_.port) + " has CHANGED"),
                           HasSubstr("offered ssh-ed25519 SHA256:"), HasSubstr("ssh-keygen -R")));
}

TEST_F(SftpConnectTest, AWrongPasswordFailsWithoutShowingIt) {
  ConnectParams params = env_.Params();
  // The wrong password contains the real one, so the check that it is absent from the error also
  // covers the real password.
  params.password = "not-" + env_.password;
  const std::string error = ExpectConnectionFailure(params);
  EXPECT_THAT(error, AllOf(HasSubstr(env_.user), Not(HasSubstr(params.password))));
  // A wrong user with the right password must fail in the same way.
  params.username = "nobody-like-this";
  params.password = env_.password;
  ExpectConnectionFailure(params);
}

TEST_F(SftpConnectTest, AClosedPortOrABadAddressFails) {
  ConnectParams closed = env_.Params();
  closed.port = 1;  // nothing listens there on a test machine
  EXPECT_THAT(ExpectConnectionFailure(closed), HasSubstr("refused"));
  ConnectParams bad_port = env_.Params();
  // 70000 fails the port range check before any connection is tried.
  bad_port.port = 70000;
  ExpectConnectionFailure(bad_port);
  ConnectParams bad_host = env_.Params();
  // The .invalid name never resolves, so this fails at the lookup step.
  bad_host.host = "no-such-host.invalid";
  ExpectConnectionFailure(bad_host);
}

TEST_F(SftpConnectTest, AServerThatNeverSpeaksFailsWithinTheBound) {
  ConnectParams params = env_.Params();
  // atoll gives 0 when the variable is unset, and port 0 then fails the range check.
  params.port = std::atoll(EnvOrEmpty("QUILL_SSH_SILENT_PORT").c_str());
  SftpOptions options;
  options.silence_limit = std::chrono::milliseconds(1500);
  const auto start = std::chrono::steady_clock::now();
  Connection connection = ConnectSftp(params, options);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(connection.remote);
  ASSERT_TRUE(connection.failure.has_value());
  EXPECT_EQ(connection.failure->cause, FatalCause::kConnectSsh);
  // A 1500 ms limit becomes an SSH timeout of 1 s plus 500000 µs in ConnectSftp; ten seconds still
  // catches a wait with no bound.
  EXPECT_LT(waited, std::chrono::seconds(10));
}

// Every connection's socket is ours until libssh takes it, and closed once
// its session ends, however it ended: none is left open, run after run (a
// reconnect opens a new one each time).
TEST_F(SftpConnectTest, LeavesNoSocketOpenWhateverTheOutcome) {
  // Counts the entries of Linux's per-process descriptor directory; the iterator's own descriptor
  // is open in both counts alike.
  auto open_descriptors = [] {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
  };
  ConnectParams wrong_password = env_.Params();
  wrong_password.password = "not-" + env_.password;
  ConnectParams closed = env_.Params();
  closed.port = 1;
  ConnectParams silent = env_.Params();
  silent.port = std::atoll(EnvOrEmpty("QUILL_SSH_SILENT_PORT").c_str());
  ConnectParams no_sftp = env_.Params();
  no_sftp.port = std::atoll(EnvOrEmpty("QUILL_SSH_NO_SFTP_PORT").c_str());
  // This server is checked against the known_hosts file named by QUILL_SSH_STALL_KNOWN_HOSTS, not
  // the fixture's.
  no_sftp.known_hosts = EnvOrEmpty("QUILL_SSH_STALL_KNOWN_HOSTS");
  SftpOptions quick;
  // The short limit keeps the silent-server case from waiting out the default silence limit.
  quick.silence_limit = std::chrono::milliseconds(1500);

  const std::size_t before = open_descriptors();
  for (int round = 0; round < 2; ++round) {
    Connection good = ConnectSftp(env_.Params());
    ASSERT_TRUE(good.remote) << good.failure->error;
    EXPECT_TRUE(good.remote->Close().ok());
    // Reset before counting, so the session and its socket are gone by then.
    good.remote.reset();
    // Each entry fails at a different step of ConnectSftp: login, host key, TCP connect, silence,
    // and the SFTP subsystem.
    for (const ConnectParams& params : {wrong_password, WithKnownHosts("changed"), closed, silent, no_sftp}) {
      Connection failed = ConnectSftp(params, quick);
      EXPECT_FALSE(failed.remote);
    }
  }
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(SftpConnectTest, ARefusedSftpSubsystemHasItsOwnMessage) {
  ConnectParams params = env_.Params();
  params.port = std::atoll(EnvOrEmpty("QUILL_SSH_NO_SFTP_PORT").c_str());
  params.known_hosts = EnvOrEmpty("QUILL_SSH_STALL_KNOWN_HOSTS");
  Connection connection = ConnectSftp(params);
  ASSERT_FALSE(connection.remote);
  ASSERT_TRUE(connection.failure.has_value());
  // The SSH login succeeded here, so the refusal is reported as kOpenSftp rather than kConnectSsh.
  EXPECT_EQ(connection.failure->cause, FatalCause::kOpenSftp);
  EXPECT_FALSE(connection.failure->error.empty());
  EXPECT_EQ(connection.failure->error.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace quill::sync
