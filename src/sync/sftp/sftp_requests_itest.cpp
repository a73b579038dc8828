// The SFTP requests against OpenSSH's sshd: the server's files are made and
// checked directly on disk, as root, and reached over SFTP as the test user.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "local/local_file.h"
#include "sync/sftp/sftp_connect.h"
#include "sync/sftp/sftp_itest_env.h"
#include "testing/testing.h"

namespace quill::sync {
namespace {

using ::quill::testing::ReadAll;

namespace fs = std::filesystem;
using itest::ReadText;
using itest::SshServerEnv;

// Fixture files are written straight to disk, not over SFTP, so parent directories are made here
// and each batch of writes must be followed by Own() before the test user can reach them. Binary
// mode keeps random bytes unchanged.
void WriteText(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// The same seed gives the same bytes on every run. Each byte is the low 8 bits of one 32-bit draw,
// and different seeds keep a new upload apart from the file it overwrites.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xff);
  return bytes;
}

// An error text as the engine shows it after a label: one line, not empty.
void ExpectOneLine(const std::string& text) {
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;
}

class SftpRequestsTest : public ::testing::Test {
 protected:
  // Each test gets a directory named after its suite and test. remove_all clears what an earlier
  // run left, and Own() hands the directory to the user before the connection is opened.
  void SetUp() override {
    QUILL_REQUIRE_SSH_SERVER(env_);
    // A directory of the user's own for each test.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = env_.home / (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Own();
    Connection connection = ConnectSftp(env_.Params());
    // A fatal failure here skips the test body, but TearDown still runs with remote_ left empty.
    ASSERT_TRUE(connection.remote) << connection.failure->error;
    remote_ = std::move(connection.remote);
  }

  void TearDown() override {
    // remote_ is null when SetUp stopped before connecting.
    if (remote_) {
      EXPECT_TRUE(remote_->Close().ok());
    }
    // dir_ stays empty when SetUp ended before naming it, so nothing is removed.
    if (!dir_.empty()) ::quill::testing::RemoveWholeTree(dir_);
  }

  // Makes the fixture files under the test's directory the user's own.
  void Own() { env_.GiveToUser(dir_); }
  // The remote (absolute) path of a place in the test's directory.
  std::string At(const std::string& relative) const { return (dir_ / relative).string(); }

  SshServerEnv env_;
  fs::path dir_;
  std::unique_ptr<Remote> remote_;
};

TEST_F(SftpRequestsTest, MakeTreeStartMakesOnlyAMissingDirectory) {
  fs::create_directories(dir_ / "existing");
  // "existing" was made as root after SetUp's Own(), so it must be given to the user again.
  Own();
  // MakeTreeStart's stat finds the directory, so it answers false without sending a mkdir.
  EXPECT_FALSE(remote_->MakeTreeStart(At("existing")));
  EXPECT_TRUE(remote_->MakeTreeStart(At("archive")));
  EXPECT_TRUE(fs::is_directory(dir_ / "archive"));
  // Its parent is missing: making it fails, silently.
  EXPECT_FALSE(remote_->MakeTreeStart(At("missing/asset")));
  EXPECT_FALSE(fs::exists(dir_ / "missing"));

  WriteText(dir_ / "file", "x");
  Own();
  // HasDirectory stats with links followed and is false for a plain file.
  EXPECT_TRUE(remote_->HasDirectory(At("existing")));
  EXPECT_FALSE(remote_->HasDirectory(At("missing/asset")));
  EXPECT_FALSE(remote_->HasDirectory(At("file")));
}

TEST_F(SftpRequestsTest, MakeRemoveSucceedAndFailWithTheServersWords) {
  WriteText(dir_ / "full/keep.txt", "x");
  WriteText(dir_ / "lost.txt", "x");
  fs::create_directories(dir_ / "empty");
  WriteText(dir_ / "locked/inside.txt", "x");
  fs::create_directories(dir_ / "locked/sub");
  Own();
  // Permissions are narrowed after Own(): the user may still list "locked" but not change its
  // entries, so making or removing anything inside it is refused.
  fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);

  EXPECT_TRUE(remote_->MakeDir(At("new")).ok());
  EXPECT_TRUE(fs::is_directory(dir_ / "new"));
  EXPECT_TRUE(remote_->RemoveFile(At("lost.txt")).ok());
  EXPECT_FALSE(fs::exists(dir_ / "lost.txt"));
  EXPECT_TRUE(remote_->RemoveDir(At("empty")).ok());
  EXPECT_FALSE(fs::exists(dir_ / "empty"));

  const std::vector<std::pair<Status, std::string>> failures = {
      {remote_->MakeDir(At("new")), "File already exists"},
      {remote_->MakeDir(At("no/such/parent")), "No such file"},
      {remote_->MakeDir(At("locked/new")), "Permission denied"},
      {remote_->RemoveFile(At("lost.txt")), "No such file"},
      {remote_->RemoveFile(At("locked/inside.txt")), "Permission denied"},
      {remote_->RemoveDir(At("full")), "Failure"},
      {remote_->RemoveDir(At("gone")), "No such file"},
      {remote_->RemoveDir(At("locked/sub")), "Permission denied"},
  };
  for (std::size_t i = 0; i < failures.size(); ++i) {
    const auto& [status, words] = failures[i];
    ASSERT_FALSE(status.ok()) << "case " << i;
    EXPECT_EQ(status.error(), words) << "case " << i;
    ExpectOneLine(status.error());
  }
  // The refused removals left their targets in place.
  EXPECT_TRUE(fs::exists(dir_ / "full/keep.txt"));
  EXPECT_TRUE(fs::exists(dir_ / "locked/inside.txt"));
}

TEST_F(SftpRequestsTest, APathWithANulByteIsNeverSent) {
  WriteText(dir_ / "keep", "x");
  Own();
  const std::string path = At("keep") + std::string(1, '\0') + "more";
  // Refused rejects the path before any request is built.
  Status removed = remote_->RemoveFile(path);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), "the path holds a NUL byte");
  EXPECT_FALSE(remote_->WriteFile(path, "y").ok());
  // The path holds a '/', so FindRootIndex goes straight to StatOf, whose Refused check yields no
  // attributes and so false.
  EXPECT_FALSE(remote_->FindRootIndex(path));
  // The unchanged content shows that the text before the NUL was never written as a path of its
  // own.
  EXPECT_EQ(ReadText(dir_ / "keep"), "x");
}

TEST_F(SftpRequestsTest, ReadWholeFileReadsToTheEndOrFailsToOpen) {
  // 300*1024+7 = 307207 bytes takes four full 65536-byte READs (262144 bytes) and one short read
  // of 45063 bytes before EOF.
  const std::string content = RandomBytes(300 * 1024 + 7, 1);
  WriteText(dir_ / "archive/logrelease.json", content);
  WriteText(dir_ / "secret.json", "{}");
  WriteText(dir_ / "empty.json", "");
  Own();
  // The user owns the file but may not read it. The open is refused with a permission status, and
  // ReadInto passes that on as an error, since only not-found becomes "no file".
  fs::permissions(dir_ / "secret.json", fs::perms::none);

  auto read = ReadAll(*remote_, At("archive/logrelease.json"));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, content);
  auto empty = ReadAll(*remote_, At("empty.json"));
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(*empty, "");

  auto missing = ReadAll(*remote_, At("archive/none.json"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "not opened");
  // Only a missing file is none: one that may not be read is an error.
  auto denied = ReadAll(*remote_, At("secret.json"));
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error(), "Permission denied");
}

TEST_F(SftpRequestsTest, SendFileStreamsALargeFileByteForByte) {
  testing::TempDir local;
  // Many write chunks, and not a whole number of them.
  const std::string content = RandomBytes(5 * 1024 * 1024 + 12345, 2);
  const auto source_path = local.Write("big.bin", content);
  // An existing, longer remote file must not leave a tail behind.
  WriteText(dir_ / "big.bin", RandomBytes(6 * 1024 * 1024, 3));
  Own();

  auto source = LocalFile::Open(source_path.string());
  ASSERT_TRUE(source.ok());
  auto failure = remote_->SendFile(At("big.bin"), *source);
  ASSERT_FALSE(failure.has_value()) << failure->error;
  // The strings are compared with == so that a mismatch does not print both multi-megabyte
  // strings.
  EXPECT_TRUE(ReadText(dir_ / "big.bin") == content);

  const auto empty_path = local.Write("empty.bin", "");
  auto empty = LocalFile::Open(empty_path.string());
  ASSERT_TRUE(empty.ok());
  // For an empty source the buffer is clamped to 1 byte and the first read returns 0. Only the
  // close goes out, yet the truncating create has already made the file.
  EXPECT_FALSE(remote_->SendFile(At("empty.bin"), *empty).has_value());
  EXPECT_TRUE(fs::exists(dir_ / "empty.bin"));
  EXPECT_EQ(fs::file_size(dir_ / "empty.bin"), 0u);
}

TEST_F(SftpRequestsTest, SendFileFailsAtCreateWhenTheServerRefusesTheFile) {
  testing::TempDir local;
  const auto source_path = local.Write("page.html", "<p>page</p>");
  fs::create_directories(dir_ / "readonly");
  Own();
  fs::permissions(dir_ / "readonly", fs::perms::owner_read | fs::perms::owner_exec);

  const std::vector<std::pair<std::string, std::string>> cases = {
      {At("readonly/page.html"), "Permission denied"},
      {At("missing-dir/page.html"), "No such file"},
  };
  for (const auto& [path, words] : cases) {
    // Each case opens its own LocalFile, so no case starts from another's read position.
    auto source = LocalFile::Open(source_path.string());
    ASSERT_TRUE(source.ok());
    // Both refusals come from the open request itself, before any byte is read or written, hence
    // the create stage.
    auto failure = remote_->SendFile(path, *source);
    ASSERT_TRUE(failure.has_value()) << path;
    EXPECT_EQ(failure->stage, UploadFailure::Stage::kCreate) << path;
    EXPECT_EQ(failure->error, words) << path;
  }
}

TEST_F(SftpRequestsTest, WriteFileReplacesTheWholeFile) {
  const std::string page = "UNDER MAINTENANCE<br>The website will be back soon";
  // The 10000-byte page is longer than the new one, so any leftover tail would show in the
  // read-back.
  WriteText(dir_ / "index.html", std::string(10000, 'o'));
  fs::create_directories(dir_ / "readonly");
  Own();
  fs::permissions(dir_ / "readonly", fs::perms::owner_read | fs::perms::owner_exec);

  ASSERT_TRUE(remote_->WriteFile(At("index.html"), page).ok());
  EXPECT_EQ(ReadText(dir_ / "index.html"), page);
  // The open is refused, and WriteFile returns that failure before making a pipeline.
  Status refused = remote_->WriteFile(At("readonly/index.html"), page);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Permission denied");
}

TEST_F(SftpRequestsTest, ReplacePutsAFileInPlaceOfAnother) {
  WriteText(dir_ / "archive/logrelease.json.new", "new log");
  WriteText(dir_ / "archive/logrelease.json", "old log, longer than the new one");
  WriteText(dir_ / "fresh.new", "fresh");
  Own();

  // The old target is longer than the new content, so only a full replacement passes. This holds
  // whether posix-rename is used or the plain rename with its remove-then-retry.
  Status replaced = remote_->Replace(At("archive/logrelease.json.new"), At("archive/logrelease.json"));
  ASSERT_TRUE(replaced.ok()) << replaced.error();
  EXPECT_EQ(ReadText(dir_ / "archive/logrelease.json"), "new log");
  EXPECT_FALSE(fs::exists(dir_ / "archive/logrelease.json.new"));
  // The target does not exist yet, so the rename succeeds on its first try.
  ASSERT_TRUE(remote_->Replace(At("fresh.new"), At("fresh")).ok());
  EXPECT_EQ(ReadText(dir_ / "fresh"), "fresh");

  Status missing = remote_->Replace(At("none.new"), At("fresh"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file");
  EXPECT_EQ(ReadText(dir_ / "fresh"), "fresh");
}

TEST_F(SftpRequestsTest, FindRootIndexCountsAnyNonDirectory) {
  WriteText(dir_ / "site/index.html", "<html>");
  fs::create_directories(dir_ / "dirsite/index.html");
  WriteText(dir_ / "linksite/real.html", "<html>");
  fs::create_symlink("real.html", dir_ / "linksite/index.html");
  fs::create_directories(dir_ / "nosite");
  Own();

  // FindRootIndex uses lstat: a link is counted as a non-directory without looking at what it
  // leads to, and a missing name gives no attributes.
  EXPECT_TRUE(remote_->FindRootIndex(At("site/index.html")));
  EXPECT_FALSE(remote_->FindRootIndex(At("dirsite/index.html")));
  EXPECT_TRUE(remote_->FindRootIndex(At("linksite/index.html")));
  EXPECT_FALSE(remote_->FindRootIndex(At("nosite/index.html")));
}

TEST_F(SftpRequestsTest, RelativePathsStartAtTheLoginDirectory) {
  // The relative path is resolved by the server from the login directory, taken here to be
  // env_.home, which holds dir_.
  const std::string relative = dir_.filename().string() + "/index.html";
  ASSERT_TRUE(remote_->WriteFile(relative, "home page").ok());
  EXPECT_EQ(ReadText(dir_ / "index.html"), "home page");
  EXPECT_TRUE(remote_->FindRootIndex(relative));

  // From an empty web root the walk starts at the empty path, which sshd
  // refuses: the login directory's own index file is never found.
  ASSERT_TRUE(remote_->WriteFile("index.html", "home page").ok());
  EXPECT_FALSE(remote_->FindRootIndex("index.html"));
  // This file lies in the home directory outside dir_, so TearDown would not remove it.
  EXPECT_TRUE(remote_->RemoveFile("index.html").ok());
}

using Walked = std::vector<std::pair<std::string, EntryKind>>;

Walked Walk(Remote& remote, const std::string& start) {
  Walked walked;
  (void)remote.WalkTree(start, [&](const RemoteEntry& entry) { walked.emplace_back(entry.path, entry.kind); });
  return walked;
}

TEST_F(SftpRequestsTest, WalkYieldsTheTreeWithLinksAsFilesAndSkipsUnreadableDirectories) {
  WriteText(dir_ / "asset/img/a.png", "png");
  WriteText(dir_ / "asset/img/deep/er/b.png", "png");
  WriteText(dir_ / "asset/css/site.css", "css");
  WriteText(dir_ / "asset/.htaccess", "deny");
  fs::create_directories(dir_ / "asset/empty");
  // Both links are listed with the attributes the listing gives, as files, and neither is
  // followed.
  fs::create_symlink("img", dir_ / "asset/link-to-dir");
  fs::create_symlink("nowhere", dir_ / "asset/dangling");
  WriteText(dir_ / "asset/locked/hidden.txt", "x");
  Own();
  // Set after Own(): "locked" cannot be listed, so the walk yields it and goes on without its
  // contents.
  fs::permissions(dir_ / "asset/locked", fs::perms::none);

  const std::string start = At("asset");
  Walked walked = Walk(*remote_, start);
  ASSERT_FALSE(walked.empty());
  EXPECT_EQ(walked.front(), std::make_pair(start, EntryKind::kDirectory));

  using EntrySet = std::set<std::pair<std::string, EntryKind>>;
  const EntrySet expected = {
      {start, EntryKind::kDirectory},
      {start + "/img", EntryKind::kDirectory},
      {start + "/img/a.png", EntryKind::kFile},
      {start + "/img/deep", EntryKind::kDirectory},
      {start + "/img/deep/er", EntryKind::kDirectory},
      {start + "/img/deep/er/b.png", EntryKind::kFile},
      {start + "/css", EntryKind::kDirectory},
      {start + "/css/site.css", EntryKind::kFile},
      {start + "/.htaccess", EntryKind::kFile},
      {start + "/empty", EntryKind::kDirectory},
      {start + "/link-to-dir", EntryKind::kFile},
      {start + "/dangling", EntryKind::kFile},
      // Listed once, its contents left out.
      {start + "/locked", EntryKind::kDirectory},
  };
  EXPECT_EQ(EntrySet(walked.begin(), walked.end()), expected);
  // Set equality would hide a duplicate, so the counts are compared as well.
  EXPECT_EQ(walked.size(), expected.size()) << "an entry was yielded twice";
}

TEST_F(SftpRequestsTest, WalkKeepsTheStartTextAndCleansThePathsBelowIt) {
  WriteText(dir_ / "archive/2021/a.json", "{}");
  Own();
  // The doubled slash, "." and trailing slash check that the first entry keeps this exact text
  // while entries below it take the plain form of At().
  const std::string start = dir_.string() + "//./archive/";
  Walked walked = Walk(*remote_, start);
  const Walked expected = {
      {start, EntryKind::kDirectory},
      {At("archive/2021"), EntryKind::kDirectory},
      {At("archive/2021/a.json"), EntryKind::kFile},
  };
  EXPECT_EQ(walked, expected);
}

TEST_F(SftpRequestsTest, WalkOfAFileALinkedDirectoryOrAMissingStart) {
  WriteText(dir_ / "plain.txt", "x");
  WriteText(dir_ / "shared/a.css", "x");
  fs::create_symlink("shared", dir_ / "linked");
  Own();
  EXPECT_EQ(Walk(*remote_, At("plain.txt")), (Walked{{At("plain.txt"), EntryKind::kFile}}));
  // A start that links to a directory (a tree linked to a shared folder) is
  // walked as that directory.
  EXPECT_EQ(Walk(*remote_, At("linked")),
            (Walked{{At("linked"), EntryKind::kDirectory}, {At("linked/a.css"), EntryKind::kFile}}));
  // A missing start yields no entries at all, not even the start.
  EXPECT_TRUE(Walk(*remote_, At("missing")).empty());
}

TEST_F(SftpRequestsTest, NamesWithBlanksPercentHashAndAccentsTravelUnchanged) {
  testing::TempDir local;
  // Spaces, '%', '#' and multi-byte UTF-8 must reach the server as raw bytes. "%20" checks that
  // nothing is percent-decoded.
  const std::vector<std::string> names = {"with space.html", "100%.css", "#anchor#.js", "été ñandú 東京.txt",
                                          "%20 not decoded"};
  const std::string dir = At("asset/dir with space & 50%");
  // MakeDir makes one level only, so the parent comes first.
  ASSERT_TRUE(remote_->MakeDir(At("asset")).ok());
  ASSERT_TRUE(remote_->MakeDir(dir).ok());
  for (const auto& name : names) {
    const auto source_path = local.Write("f", "content of " + name);
    auto source = LocalFile::Open(source_path.string());
    ASSERT_TRUE(source.ok());
    auto failure = remote_->SendFile(dir + "/" + name, *source);
    ASSERT_FALSE(failure.has_value()) << name << ": " << failure->error;
    // Each name is checked twice, on disk and read back over SFTP.
    EXPECT_EQ(ReadText(fs::path(dir) / name), "content of " + name);
    auto read = ReadAll(*remote_, dir + "/" + name);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, "content of " + name);
  }
  Walked walked = Walk(*remote_, At("asset"));
  std::set<std::string> paths;
  for (const auto& [path, kind] : walked) paths.insert(path);
  for (const auto& name : names) EXPECT_EQ(paths.count(dir + "/" + name), 1u) << name;
  // Files are removed before their directory, since RemoveDir refuses one that still holds
  // entries.
  for (const auto& name : names) EXPECT_TRUE(remote_->RemoveFile(dir + "/" + name).ok()) << name;
  EXPECT_TRUE(remote_->RemoveDir(dir).ok());
}

}  // namespace
}  // namespace quill::sync
