// The release edge cases against OpenSSH's sshd, whose file system holds
// names of 255 bytes at most: each case publishes to a web root of its own in
// the test user's home.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sync/sftp/sftp_connect.h"
#include "sync/sftp/sftp_itest_env.h"
#include "testing/release_edges.h"
#include "testing/testing.h"

namespace quill::sync {
namespace {

namespace fs = std::filesystem;
using ::quill::testing::ReleaseEdgeCase;
using ::quill::testing::ReleaseEdgeCases;

class SshEdgeServer : public ::quill::testing::EdgeServer {
 public:
  SshEdgeServer(const itest::SshServerEnv& env, const std::string& case_name)
      : env_(env), dir_(env.home / ("edge-" + case_name)) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    env_.GiveToUser(dir_);
  }
  ~SshEdgeServer() override { ::quill::testing::RemoveWholeTree(dir_); }

  Connection Connect() override { return ConnectSftp(env_.Params()); }
  std::string WebRoot() const override { return dir_.string() + "/"; }

 private:
  const itest::SshServerEnv& env_;
  fs::path dir_;
};

class SftpReleaseEdgeTest : public ::testing::TestWithParam<ReleaseEdgeCase> {
 protected:
  itest::SshServerEnv env_;
};

TEST_P(SftpReleaseEdgeTest, Holds) {
  QUILL_REQUIRE_SSH_SERVER(env_);
  SshEdgeServer server(env_, GetParam().name);
  ::quill::testing::RunReleaseEdgeCase(GetParam(), server);
}

INSTANTIATE_TEST_SUITE_P(Cases, SftpReleaseEdgeTest, ::testing::ValuesIn(ReleaseEdgeCases()),
                         [](const ::testing::TestParamInfo<ReleaseEdgeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quill::sync
