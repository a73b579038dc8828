// Operations whose first commands go out before the last operation's answers
// are in (Remote::ExpectNext), as the session pool runs them, against the
// real servers: the server ends exactly as with one operation at a time,
// whether it waits for a transfer's end before it reads on or not, whatever
// it refuses, and when a hint proves wrong. A server that acts on commands
// sent during a transfer breaks the session; it is reopened, the operation
// done again, and no session sends during a transfer any more.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sync/ftp/client.h"
#include "sync/ftp/ftp_remote.h"
#include "sync/ftp/ftp_test_servers.h"
#include "sync/reconnecting_remote.h"
#include "testing/testing.h"

namespace quill::sync {
namespace {

using ftp::Direction;
using ftp::testing::LoadServer;
using ftp::testing::RealServerNames;
using ftp::testing::TestServer;

namespace fs = std::filesystem;

// One operation of the sequence: a file sent the safe way, or a listing.
struct Step {
  NextRequest::Kind kind;
  std::string path;  // below the test's directory; a listing's ends in "/"
  // What the session is told it asks first, when that is not path (a hint
  // that proves wrong); empty: the truth.
  std::string hinted = "";
  bool fails = false;  // a send the server refuses
};

std::vector<std::string> FilesBelow(const fs::path& top) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    found.push_back(fs::relative(entry.path(), top).generic_string() + "=" +
                    std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }
  std::sort(found.begin(), found.end());
  return found;
}

class FtpPipeliningTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    server_ = LoadServer(GetParam());
    ASSERT_FALSE(server_.host.empty()) << "run through tests/servers/run_with.py --servers ftp";
  }

  // A session as the run keeps it: opened again after a drop, with what
  // logins learn shared. assume_waits: commands go out during transfers
  // without finding out first whether the server waits for their end.
  std::unique_ptr<ReconnectingRemote> Session(bool assume_waits) {
    auto open = [this, assume_waits]() -> Connection {
      ++opened_;
      auto client = std::make_unique<ftp::Client>();
      if (auto connected = client->Connect(server_.host, std::to_string(server_.port)); !connected) {
        return {nullptr, ConnectFailure{FatalCause::kConnectFtp, connected.error()}};
      }
      if (auto in = client->Login(server_.user, server_.password, &known_); !in) {
        return {nullptr, ConnectFailure{FatalCause::kLoginFtp, in.error()}};
      }
      if (assume_waits) client->AssumeServerWaitsForTransfers();
      return {std::make_unique<FtpRemote>(std::move(client)), std::nullopt};
    };
    Connection first = open();
    if (!first.remote) return nullptr;
    return std::make_unique<ReconnectingRemote>(std::move(first.remote), open, [](std::chrono::milliseconds) {});
  }

  // Runs the steps in order below dir, each told the next one's first
  // request, and checks each result and the server's files at the end.
  void RunSteps(Remote& session, const std::string& dir) {
    const std::string remote = server_.Remote(dir);
    ASSERT_TRUE(session.MakeDir(remote).ok());
    ASSERT_TRUE(session.MakeDir(remote + "/p").ok());
    auto first_of = [&](const Step& step) {
      const std::string& path = step.hinted.empty() ? step.path : step.hinted;
      const std::string full = remote + "/" + path;
      return NextRequest{step.kind, step.kind == NextRequest::Kind::kSend ? UploadTempPath(full) : full};
    };
    const std::vector<Step> steps = {
        {NextRequest::Kind::kSend, "p/a"},
        {NextRequest::Kind::kSend, "p/b"},
        {NextRequest::Kind::kSend, "missing/c", "", true},
        {NextRequest::Kind::kSend, "p/d"},
        {NextRequest::Kind::kSend, "p/e", "p/x"},
        {NextRequest::Kind::kList, "p/"},
        {NextRequest::Kind::kList, ""},
        {NextRequest::Kind::kList, "p/", "missing/"},
        {NextRequest::Kind::kList, "p/"},
        {NextRequest::Kind::kSend, "p/f"},
        {NextRequest::Kind::kSend, "g"},
    };
    std::vector<std::string> sent;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const Step& step = steps[i];
      SCOPED_TRACE(step.path);
      session.ExpectNext(i + 1 < steps.size() ? std::optional<NextRequest>(first_of(steps[i + 1])) : std::nullopt);
      const std::string target = remote + "/" + step.path;
      if (step.kind == NextRequest::Kind::kSend) {
        const std::string content = "content of " + step.path + "\r\n";
        Result<LocalFile> file = LocalFile::Open(local_.Write(step.path, content).string());
        ASSERT_TRUE(file.ok()) << file.error();
        std::optional<UploadFailure> failure = SendFileSafely(session, target, *file);
        EXPECT_EQ(failure.has_value(), step.fails) << (failure ? failure->error : "sent");
        if (!failure) sent.push_back(step.path + "=" + content);
        continue;
      }
      Listing listing = session.ListDirectory(target);
      ASSERT_TRUE(listing.ok()) << listing.error();
      ASSERT_TRUE(listing->has_value());
      std::vector<std::string> names;
      for (const RemoteEntry& entry : **listing) names.push_back(entry.path.substr(target.size()));
      std::sort(names.begin(), names.end());
      std::vector<std::string> expected;
      for (const std::string& file : sent) {
        const std::string path = file.substr(0, file.find('='));
        if (path.starts_with(step.path) && path.find('/', step.path.size()) == std::string::npos) {
          expected.push_back(path.substr(step.path.size()));
        }
      }
      if (step.path.empty()) expected.push_back("p");
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(names, expected);
    }
    std::sort(sent.begin(), sent.end());
    // Nothing more: no temporary file, none of a wrong hint.
    EXPECT_EQ(FilesBelow(server_.Disk(dir)), sent);
    EXPECT_TRUE(session.Close().ok());
  }

  TestServer server_;
  quill::testing::TempDir local_;
  ftp::KnownLogin known_;
  int opened_ = 0;
};

// As a run does it: the first transfers find out how the server reads, and
// commands go out during transfers only where it waits for their end. Only
// the run's own refusals and wrong hints cost anything; no session breaks.
TEST_P(FtpPipeliningTest, AsTheRunDoesItNothingIsLostAndNoSessionBreaks) {
  auto session = Session(false);
  ASSERT_TRUE(session);
  RunSteps(*session, "as-run");
  EXPECT_EQ(opened_, 1);
  // pyftpdlib acts on commands as they come; vsftpd waits for a transfer's
  // end; pure-ftpd waits during downloads and, during uploads, refuses them
  // when it sees them in time.
  const std::optional<bool> downloads = known_.ReadsDuringTransfers(Direction::kDownload);
  const std::optional<bool> uploads = known_.ReadsDuringTransfers(Direction::kUpload);
  if (GetParam() == "pyftpdlib") {
    EXPECT_EQ(downloads, true);
    EXPECT_EQ(uploads, true);
  } else {
    EXPECT_EQ(downloads, false);
    if (GetParam() == "vsftpd") {
      EXPECT_EQ(uploads, false);
    }
  }
}

// Commands sent during transfers to a server not asked first. One that acts
// on them drops a transfer or its answer (pyftpdlib): the session is opened
// again, the operation done again, and from then on nothing goes out during
// a transfer. One that refuses them (pure-ftpd during an upload) costs no
// session; one that waits (vsftpd) is sent them all along.
TEST_P(FtpPipeliningTest, AServerThatActsOnEarlyCommandsLosesNothingAndIsSentNoMore) {
  auto session = Session(true);
  ASSERT_TRUE(session);
  RunSteps(*session, "forced");
  if (GetParam() == "pyftpdlib") {
    EXPECT_EQ(known_.ReadsDuringTransfers(Direction::kDownload), true);
    EXPECT_EQ(known_.ReadsDuringTransfers(Direction::kUpload), true);
    EXPECT_GE(opened_, 2) << "the session that broke was opened again";
  } else {
    EXPECT_EQ(opened_, 1);
  }
  if (GetParam() == "vsftpd") {
    EXPECT_EQ(known_.ReadsDuringTransfers(Direction::kDownload), std::nullopt);
    EXPECT_EQ(known_.ReadsDuringTransfers(Direction::kUpload), std::nullopt);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpPipeliningTest, ::testing::ValuesIn(RealServerNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace quill::sync
