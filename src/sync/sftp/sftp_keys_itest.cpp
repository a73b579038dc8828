// Logging in without a password: an OpenSSH private key file, with or without
// a passphrase, and the running SSH agent, against an sshd that takes keys
// only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

#include "sync/sftp/sftp_connect.h"
#include "sync/sftp/sftp_itest_env.h"

namespace quill::sync {
namespace {

using itest::EnvOrEmpty;
using itest::ReadText;
using itest::SshServerEnv;
using ::testing::HasSubstr;
using ::testing::Not;

struct KeyCase {
  std::string label;
  std::string key;         // a file in QUILL_SSH_KEY_DIR, or "" for no key file
  std::string passphrase;  // "right", "wrong", or "" when none can be given
  bool agent = true;       // SSH_AUTH_SOCK names the test's agent
  std::string error;       // a part of the expected error; "" when the login succeeds
};

// Cases show under their labels, not as a dump of their bytes.
void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.label; }

class SftpKeyLoginTest : public ::testing::TestWithParam<KeyCase> {
 protected:
  void SetUp() override {
    QUILL_REQUIRE_SSH_SERVER(env_);
    key_dir_ = EnvOrEmpty("QUILL_SSH_KEY_DIR");
    ASSERT_FALSE(key_dir_.empty()) << "run through tests/servers/run_with.py --servers sftp";
    passphrase_ = ReadText(key_dir_ + "/passphrase");
    ASSERT_FALSE(passphrase_.empty());
  }
  void TearDown() override { unsetenv("SSH_AUTH_SOCK"); }

  SshServerEnv env_;
  std::string key_dir_;
  std::string passphrase_;
};

// The key-only server takes the authorised keys, from the file or the agent,
// and every failure is one line that names what to fix and shows no secret.
TEST_P(SftpKeyLoginTest, LogsInWithAKeyOrTheAgent) {
  const KeyCase& c = GetParam();
  if (c.agent) {
    setenv("SSH_AUTH_SOCK", EnvOrEmpty("QUILL_SSH_AGENT_SOCK").c_str(), 1);
  } else {
    unsetenv("SSH_AUTH_SOCK");
  }
  ConnectParams params = env_.Params();
  params.port = std::atoll(EnvOrEmpty("QUILL_SSH_KEY_PORT").c_str());
  params.known_hosts = EnvOrEmpty("QUILL_SSH_KEY_KNOWN_HOSTS");
  params.password.clear();
  if (!c.key.empty()) params.private_key_file = key_dir_ + "/" + c.key;
  int asked = 0;
  if (!c.passphrase.empty()) {
    params.key_passphrase = [&](const std::string& file) -> std::optional<std::string> {
      ++asked;
      EXPECT_EQ(file, params.private_key_file);
      return c.passphrase == "right" ? passphrase_ : "not-" + passphrase_;
    };
  }

  Connection connection = ConnectSftp(params);
  if (c.error.empty()) {
    ASSERT_TRUE(connection.remote) << connection.failure->error;
    EXPECT_TRUE(connection.remote->HasDirectory("."));
    EXPECT_EQ(asked, c.key == "id_locked" ? 1 : 0);
    (void)connection.remote->Close();
    return;
  }
  ASSERT_FALSE(connection.remote);
  EXPECT_EQ(connection.failure->cause, FatalCause::kConnectSsh);
  const std::string& error = connection.failure->error;
  EXPECT_THAT(error, HasSubstr(c.error));
  EXPECT_THAT(error, Not(HasSubstr("\n")));
  EXPECT_THAT(error, Not(HasSubstr(passphrase_)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SftpKeyLoginTest,
    ::testing::Values(KeyCase{"KeyFile", "id_plain", "", false, ""},
                      KeyCase{"KeyWithPassphrase", "id_locked", "right", false, ""},
                      KeyCase{"WrongPassphrase", "id_locked", "wrong", false, "the passphrase is wrong or missing"},
                      KeyCase{"NoPassphraseAtHand", "id_locked", "", false, "the passphrase is wrong or missing"},
                      KeyCase{"KeyNotAuthorised", "id_other", "", false, "the server did not accept the key in '"},
                      KeyCase{"MissingKeyFile", "id_missing", "", false, "cannot read the private key file '"},
                      // A key file is used alone, even with an agent at hand.
                      KeyCase{"KeyFileBeforeAgent", "id_other", "", true, "the server did not accept the key in '"},
                      KeyCase{"Agent", "", "", true, ""}, KeyCase{"NoAgent", "", "", false, "no SSH agent is running"}),
    [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace quill::sync
