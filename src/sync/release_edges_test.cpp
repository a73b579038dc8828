// The release edge cases against the in-memory remote, in the ways of both
// protocols.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "testing/memory_remote.h"
#include "testing/release_edges.h"

namespace quill::testing {
namespace {

using Protocol = MemoryRemote::Protocol;

// An EdgeServer over one MemoryRemote in the given protocol's manner, holding the directory "/w"
// and giving it as the web root "/w/".
class MemoryEdgeServer : public EdgeServer {
 public:
  explicit MemoryEdgeServer(Protocol protocol) : server_(protocol) { server_.AddDir("/w"); }
  // Each call opens another session on the same server_, and the failure is always left empty.
  sync::Connection Connect() override { return sync::Connection{server_.Session(), std::nullopt}; }
  std::string WebRoot() const override { return "/w/"; }

 private:
  MemoryRemote server_;
};

using Param = std::tuple<Protocol, ReleaseEdgeCase>;

class MemoryReleaseEdgeTest : public ::testing::TestWithParam<Param> {};

TEST_P(MemoryReleaseEdgeTest, Holds) {
  auto [protocol, edge_case] = GetParam();
  // A fresh server for each case, so no case sees what an earlier one left behind.
  MemoryEdgeServer server(protocol);
  RunReleaseEdgeCase(edge_case, server);
}

// Every protocol is paired with every release edge case, and each test is named by its protocol
// prefix and the case's own name, such as "Sftp_" followed by the name, so the combined names stay
// apart.
INSTANTIATE_TEST_SUITE_P(Cases, MemoryReleaseEdgeTest,
                         ::testing::Combine(::testing::Values(Protocol::kSftp, Protocol::kFtp),
                                            ::testing::ValuesIn(ReleaseEdgeCases())),
                         [](const ::testing::TestParamInfo<Param>& info) {
                           return std::string(std::get<0>(info.param) == Protocol::kSftp ? "Sftp_" : "Ftp_") +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace quill::testing
