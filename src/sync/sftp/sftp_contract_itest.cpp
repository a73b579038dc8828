// The Remote contract against OpenSSH's sshd: each case in a directory of the
// test user's own, links and rights set on disk as root.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "sync/sftp/sftp_connect.h"
#include "sync/sftp/sftp_itest_env.h"
#include "testing/remote_contract.h"
#include "testing/testing.h"

namespace quill::sync {
namespace {

namespace fs = std::filesystem;
using ::quill::testing::ContractCase;
using ::quill::testing::ContractCases;

// A contract server whose files live in a directory of the test user's own on a real sshd, with
// one fresh directory for each case.
class SshContractServer : public ::quill::testing::ContractServer {
 public:
  // Removes anything an earlier run left behind before making the directory again. If ConnectSftp
  // fails, the failure is recorded without stopping here, and session_ stays null, so the test's
  // ASSERT on connected() ends the case.
  SshContractServer(const itest::SshServerEnv& env, const std::string& case_name)
      : env_(env), dir_(env.home / ("contract-" + case_name)) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    env_.GiveToUser(dir_);
    Connection connection = ConnectSftp(env_.Params());
    if (connection.remote) {
      session_ = std::move(connection.remote);
    } else {
      ADD_FAILURE() << connection.failure->error;
    }
  }
  // Close must succeed whenever a session was opened; the directory is removed either way.
  ~SshContractServer() override {
    if (session_) {
      EXPECT_TRUE(session_->Close().ok());
    }
    ::quill::testing::RemoveWholeTree(dir_);
  }

  bool connected() const { return session_ != nullptr; }
  Remote& remote() override { return *session_; }
  std::string Path(const std::string& name) const override { return (dir_ / name).string(); }
  void Link(const std::string& name, const std::string& target) override {
    const fs::path link = dir_ / name;
    // The link points at a path relative to its own directory: for name "a/l" and target "b", the
    // link dir_/a/l holds "../b".
    fs::create_symlink(fs::relative(dir_ / target, link.parent_path()), link);
    env_.GiveToUser(link);
  }
  // This takes every right away, the owner's too, so the user can no longer list the directory.
  void DenyListing(const std::string& name) override { fs::permissions(dir_ / name, fs::perms::none); }
  void DenyWriting(const std::string& name) override {
    // With read and execute left and write gone, the entry can still be listed and entered, but
    // nothing can be created or removed in it.
    fs::permissions(dir_ / name, fs::perms::owner_read | fs::perms::owner_exec);
  }
  bool CreatesFilesSeparately() const override { return true; }

 private:
  const itest::SshServerEnv& env_;
  fs::path dir_;
  std::unique_ptr<Remote> session_;
};

class SftpContractTest : public ::testing::TestWithParam<ContractCase> {
 protected:
  itest::SshServerEnv env_;
};

TEST_P(SftpContractTest, Holds) {
  QUILL_REQUIRE_SSH_SERVER(env_);
  SshContractServer server(env_, GetParam().name);
  ASSERT_TRUE(server.connected());
  GetParam().check(server);
}

// Each case's name becomes the gtest test name, so it must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SftpContractTest, ::testing::ValuesIn(ContractCases()),
                         [](const ::testing::TestParamInfo<ContractCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quill::sync
