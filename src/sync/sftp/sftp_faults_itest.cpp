// A scripted server that misbehaves in the middle of a session. One that stops
// answering: the request under way fails once the (here shortened) silence
// limit has passed, and so does every later one, at once. One that refuses
// writes in the middle of an upload: the upload fails and the session goes on.
// One that lies: foreign names and an endless tree in its listings, reads that
// never end, break off or drip.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "local/local_file.h"
#include "sync/sftp/sftp_connect.h"
#include "sync/sftp/sftp_error.h"
#include "sync/sftp/sftp_itest_env.h"
#include "testing/testing.h"

namespace quill::sync {
namespace {

using ::quill::testing::ReadAll;

using itest::SshServerEnv;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr milliseconds kShortLimit{1000};
// Generous against a loaded machine, far below a hang.
constexpr milliseconds kMostWait{8000};

class SftpFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUILL_REQUIRE_SSH_SERVER(env_);
    ConnectParams params = env_.ScriptedParams("QUILL_SSH_STALL_PORT");
    SftpOptions options;
    options.silence_limit = kShortLimit;
    Connection connection = ConnectSftp(params, options);
    ASSERT_TRUE(connection.remote) << connection.failure->error;
    remote_ = std::move(connection.remote);
    // The server answers until a request touches a stalling path.
    Status written = remote_->WriteFile("answered.txt", "fine");
    ASSERT_TRUE(written.ok()) << written.error();
  }

  void TearDown() override {
    if (!remote_) return;
    const auto start = steady_clock::now();
    EXPECT_TRUE(remote_->Close().ok());
    EXPECT_LT(steady_clock::now() - start, kMostWait);
  }

  // Runs request, which must end with the silence error within the bound.
  template <class Request>
  void ExpectGivenUp(Request request) {
    const auto start = steady_clock::now();
    const std::string error = request();
    const auto waited = steady_clock::now() - start;
    EXPECT_EQ(error, SilenceText(kShortLimit));
    EXPECT_GE(waited, kShortLimit);
    EXPECT_LT(waited, kMostWait);
  }

  void ExpectLaterRequestsFailAtOnce() {
    const auto start = steady_clock::now();
    Status made = remote_->MakeDir("after");
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), SilenceText(kShortLimit));
    EXPECT_FALSE(ReadAll(*remote_, "answered.txt").ok());
    EXPECT_FALSE(remote_->MakeTreeStart("archive"));
    EXPECT_LT(steady_clock::now() - start, kShortLimit);
    // Tried again, such a request gets one more try, not two.
    EXPECT_TRUE(remote_->ConnectionLost());
    EXPECT_TRUE(remote_->LostOnTimeBound());
  }

  SshServerEnv env_;
  std::unique_ptr<Remote> remote_;
};

TEST_F(SftpFaultsTest, AnUnansweredOpenForReadingIsGivenUp) {
  const auto start = steady_clock::now();
  auto read = remote_->ReadWholeFile("stall-here.json", 1 << 20);
  const auto waited = steady_clock::now() - start;
  // A silent server is no missing file.
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), SilenceText(kShortLimit));
  EXPECT_EQ(read.kind(), FailureKind::kConnectionLost);
  EXPECT_GE(waited, kShortLimit);
  EXPECT_LT(waited, kMostWait);
  ExpectLaterRequestsFailAtOnce();
}

TEST_F(SftpFaultsTest, AnUnansweredWriteDuringAnUploadIsGivenUp) {
  testing::TempDir local;
  const auto source_path = local.Write("big.bin", std::string(1024 * 1024, 'b'));
  auto source = LocalFile::Open(source_path.string());
  ASSERT_TRUE(source.ok());
  ExpectGivenUp([&] {
    auto failure = remote_->SendFile("stall-write.bin", *source);
    EXPECT_TRUE(failure.has_value());
    if (!failure) return std::string();
    EXPECT_EQ(failure->stage, UploadFailure::Stage::kTransfer);
    return failure->error;
  });
  ExpectLaterRequestsFailAtOnce();
}

TEST_F(SftpFaultsTest, AnUnansweredLookupEndsTheWalkAndTheSurvey) {
  const auto start = steady_clock::now();
  bool visited = false;
  (void)remote_->WalkTree("stall-here", [&](const RemoteEntry&) { visited = true; });
  EXPECT_FALSE(visited);
  EXPECT_FALSE(remote_->FindRootIndex("index.html"));
  EXPECT_LT(steady_clock::now() - start, kMostWait);
  ExpectLaterRequestsFailAtOnce();
}

TEST_F(SftpFaultsTest, ADroppedConnectionFailsEveryRequestAtOnce) {
  const auto start = steady_clock::now();
  EXPECT_FALSE(remote_->FindRootIndex("drop-here/index.html"));
  Status made = remote_->MakeDir("after");
  ASSERT_FALSE(made.ok());
  EXPECT_THAT(made.error(), ::testing::StartsWith("connection lost: "));
  EXPECT_EQ(made.error().find('\n'), std::string::npos);
  Status removed = remote_->RemoveFile("answered.txt");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), made.error());
  EXPECT_LT(steady_clock::now() - start, kShortLimit);
}

TEST_F(SftpFaultsTest, AWriteRefusedMidUploadFailsTheUploadAndTheSessionGoesOn) {
  testing::TempDir local;
  const auto source_path = local.Write("big.bin", std::string(2 * 1024 * 1024, 'w'));
  auto source = LocalFile::Open(source_path.string());
  ASSERT_TRUE(source.ok());
  auto failure = remote_->SendFile("fail-write.bin", *source);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->stage, UploadFailure::Stage::kTransfer);
  EXPECT_EQ(failure->error, "Failure: disk full");
  // Every reply to the writes under way was taken in: the next requests get
  // their own answers.
  Status written = remote_->WriteFile("after.txt", "still here");
  ASSERT_TRUE(written.ok()) << written.error();
  auto read = ReadAll(*remote_, "after.txt");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, "still here");
}

// Hostile listings and reads: the walk stays inside its start and ends; a
// read that never ends, breaks off or drips fails with its reason.
TEST_F(SftpFaultsTest, AnEndlessMazeOfForeignNamesIsWalkedInsideItsStartAndEnds) {
  ASSERT_TRUE(remote_->MakeDir("maze").ok());
  std::vector<std::string> paths;
  const auto start = steady_clock::now();
  Status walked = remote_->WalkTree("maze", [&](const RemoteEntry& entry) { paths.push_back(entry.path); });
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(60));
  ASSERT_FALSE(walked.ok());
  EXPECT_THAT(walked.error(), ::testing::StartsWith("the remote tree is deeper than 64 directories at maze/d/d/"));
  ASSERT_GE(paths.size(), 4u);
  EXPECT_EQ(paths[0], "maze");
  EXPECT_EQ(paths[1], "maze/x\x1b[2K\x1b[1G [remove file] old.tmp");
  EXPECT_EQ(paths[2], "maze/d");
  EXPECT_EQ(paths[3], "maze/d") << "listed twice, yielded twice, walked once";
  for (const auto& path : paths) {
    EXPECT_TRUE(path == "maze" || path.starts_with("maze/d") || path.starts_with("maze/x")) << path;
    EXPECT_EQ(path.find(".."), std::string::npos) << path;
    EXPECT_EQ(path.find('\n'), std::string::npos) << path;
  }
}

// A server that answers each write just inside the silence limit holds an
// upload no longer than the whole-request bound; the connection, with writes
// still unanswered, is then given up.
TEST_F(SftpFaultsTest, ADrippingUploadEndsAtTheRequestBound) {
  SftpOptions options;
  options.silence_limit = kShortLimit;
  // Small writes one at a time: each answer moves too little to keep up.
  options.write_chunk = 100;
  options.write_depth = 1;
  Connection connection = ConnectSftp(env_.ScriptedParams("QUILL_SSH_STALL_PORT"), options);
  ASSERT_TRUE(connection.remote) << connection.failure->error;
  testing::TempDir local;
  auto source = LocalFile::Open(local.Write("drip.bin", std::string(100 * 1024, 'd')).string());
  ASSERT_TRUE(source.ok());
  const auto start = steady_clock::now();
  auto failure = connection.remote->SendFile("drip-write.bin", *source);
  EXPECT_LT(steady_clock::now() - start, kMostWait);
  ASSERT_TRUE(failure.has_value());
  EXPECT_THAT(failure->error, ::testing::StartsWith("too slow: "));
  EXPECT_TRUE(connection.remote->ConnectionLost());
  EXPECT_TRUE(connection.remote->LostOnTimeBound());
}

TEST_F(SftpFaultsTest, ReadsThatNeverEndBreakOffOrDripFailWithTheirReason) {
  struct Case {
    std::string name;
    std::string error_start;
  };
  const Case cases[] = {
      {"endless-read.json", "the file is larger than 1048576 bytes"},
      {"cut-read.json", "Failure: read failed half-way"},
      {"drip-read.json", "too slow: "},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(remote_->WriteFile(c.name, "some bytes on disk").ok()) << c.name;
    const auto start = steady_clock::now();
    auto read = remote_->ReadWholeFile(c.name, 1 << 20);
    EXPECT_LT(steady_clock::now() - start, kMostWait) << c.name;
    ASSERT_FALSE(read.ok()) << c.name << ": a file that did not arrive whole";
    EXPECT_THAT(read.error(), ::testing::StartsWith(c.error_start)) << c.name;
  }
}

}  // namespace
}  // namespace quill::sync
