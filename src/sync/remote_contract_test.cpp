// The Remote contract against the in-memory remote the engine tests use, in
// the ways of both protocols.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>

#include "testing/memory_remote.h"
#include "testing/remote_contract.h"

namespace quill::testing {
namespace {

using Protocol = MemoryRemote::Protocol;

// A ContractServer over one MemoryRemote in the given protocol's manner, with every name a case
// uses placed under kBase.
class MemoryContractServer : public ContractServer {
 public:
  explicit MemoryContractServer(Protocol protocol)
      : protocol_(protocol), server_(protocol), session_(server_.Session()) {
    server_.AddDir(kBase);
  }

  sync::Remote& remote() override { return *session_; }
  std::string Path(const std::string& name) const override { return std::string(kBase) + "/" + name; }
  // Both the link and its target come as plain names and are resolved under kBase, so a case never
  // spells out absolute paths.
  void Link(const std::string& name, const std::string& target) override { server_.AddLink(Path(name), Path(target)); }
  void DenyListing(const std::string& name) override { server_.DenyListing(Path(name)); }
  void DenyWriting(const std::string& name) override { server_.DenyWriting(Path(name)); }
  // Only the SFTP manner creates the remote file with a request of its own, which is the kCreate
  // stage that an upload failure can report.
  bool CreatesFilesSeparately() const override { return protocol_ == Protocol::kSftp; }

 private:
  static constexpr const char* kBase = "/srv/case";
  Protocol protocol_;
  MemoryRemote server_;
  std::unique_ptr<sync::Remote> session_;
};

using Param = std::tuple<Protocol, ContractCase>;

class MemoryRemoteContractTest : public ::testing::TestWithParam<Param> {};

TEST_P(MemoryRemoteContractTest, Holds) {
  auto [protocol, contract_case] = GetParam();
  // A fresh server and session for each case, so no case sees what an earlier one made, linked or
  // denied.
  MemoryContractServer server(protocol);
  contract_case.check(server);
}

// Every protocol is paired with every contract case, and each test is named by its protocol prefix
// and the case's name so the names stay apart.
INSTANTIATE_TEST_SUITE_P(Cases, MemoryRemoteContractTest,
                         ::testing::Combine(::testing::Values(Protocol::kSftp, Protocol::kFtp),
                                            ::testing::ValuesIn(ContractCases())),
                         [](const ::testing::TestParamInfo<Param>& info) {
                           return std::string(std::get<0>(info.param) == Protocol::kSftp ? "Sftp_" : "Ftp_") +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace quill::testing
