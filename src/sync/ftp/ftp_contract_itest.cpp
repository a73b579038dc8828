// The Remote contract against each real FTP server (pyftpdlib, vsftpd,
// pure-ftpd): each case in a directory made over FTP, so that it is the
// server user's own; links and rights set on disk as root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <tuple>

#include "sync/ftp/ftp_remote.h"
#include "sync/ftp/ftp_test_servers.h"
#include "testing/remote_contract.h"
#include "testing/testing.h"

namespace quill::sync {
namespace {

namespace fs = std::filesystem;
using ftp::testing::LoadServer;
using ftp::testing::RealServerNames;
using ftp::testing::TestServer;
using ::quill::testing::ContractCase;
using ::quill::testing::ContractCases;

// Holds one contract case's directory below the login directory, made over FTP so that the server
// user owns it, while links and rights are changed straight on disk. The constructor cleans the
// disk, connects, then sends MKD, in that order. Any failure is reported and leaves session_
// empty, so connected() is false and the test stops before the case runs.
class FtpContractServer : public ::quill::testing::ContractServer {
 public:
  FtpContractServer(const std::string& server_name, const std::string& case_name)
      : server_(LoadServer(server_name)), base_("contract-" + case_name) {
    if (server_.host.empty()) {
      ADD_FAILURE() << "run through tests/servers/run_with.py --servers ftp";
      return;
    }
    // A tree left by an earlier run is removed first, or the MKD below would find the directory
    // already there.
    fs::remove_all(server_.Disk(base_));
    Connection connection = ConnectFtp(server_.Params());
    if (!connection.remote) {
      ADD_FAILURE() << connection.failure->error;
      return;
    }
    session_ = std::move(connection.remote);
    Status made = session_->MakeDir(server_.Remote(base_));
    if (!made.ok()) {
      ADD_FAILURE() << made.error();
      // With no session the destructor sends no QUIT, though it still removes the tree on disk.
      session_.reset();
    }
  }
  ~FtpContractServer() override {
    if (session_) {
      EXPECT_TRUE(session_->Close().ok());
    }
    ::quill::testing::RemoveWholeTree(server_.Disk(base_));
  }

  bool connected() const { return session_ != nullptr; }
  Remote& remote() override { return *session_; }
  std::string Path(const std::string& name) const override { return server_.Remote(base_ + "/" + name); }
  void Link(const std::string& name, const std::string& target) override {
    const fs::path link = Disk(name);
    // The target is stored relative to the link's own directory. Name "d/l" with target "f" gives
    // the link text "../f", which resolves the same through the server as on disk.
    fs::create_symlink(fs::relative(Disk(target), link.parent_path()), link);
    // The link is the server user's, as the directory it stands in.
    struct stat owner {};
    ASSERT_EQ(stat(link.parent_path().c_str(), &owner), 0);
    // lchown changes the link itself, not what it points at; without it the link would belong to
    // the user that created it here, not to the server user.
    ASSERT_EQ(lchown(link.c_str(), owner.st_uid, owner.st_gid), 0);
  }
  void DenyListing(const std::string& name) override { fs::permissions(Disk(name), fs::perms::none); }
  void DenyWriting(const std::string& name) override {
    // Mode 0555: everyone may still list and enter, but nobody may create, remove or rename
    // inside.
    fs::permissions(Disk(name), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  }
  bool CreatesFilesSeparately() const override { return false; }
  // pyftpdlib's listings show a link as what it leads to, so no entry there is ever seen as a
  // link.
  bool ShowsLinks() const override { return server_.name != "pyftpdlib"; }

 private:
  fs::path Disk(const std::string& name) const { return server_.Disk(base_ + "/" + name); }

  TestServer server_;
  std::string base_;
  std::unique_ptr<Remote> session_;
};

using Param = std::tuple<std::string, ContractCase>;

class FtpContractTest : public ::testing::TestWithParam<Param> {};

TEST_P(FtpContractTest, Holds) {
  const auto& [server_name, contract_case] = GetParam();
  FtpContractServer server(server_name, contract_case.name);
  // The constructor has already reported why; stopping here keeps the case from running with no
  // session.
  ASSERT_TRUE(server.connected());
  contract_case.check(server);
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpContractTest,
                         ::testing::Combine(::testing::ValuesIn(RealServerNames()),
                                            ::testing::ValuesIn(ContractCases())),
                         [](const ::testing::TestParamInfo<Param>& info) {
                           return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FtpContractTest);

}  // namespace
}  // namespace quill::sync
