// The FTP transport against real servers (pyftpdlib, vsftpd, pure-ftpd),
// each test in a directory of its own below the login directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "sync/ftp/ftp_remote.h"
#include "sync/ftp/ftp_test_servers.h"
#include "testing/testing.h"

namespace quill::sync {
namespace {

using ::quill::testing::ReadAll;

using ftp::testing::LoadServer;
using ftp::testing::RealServerNames;
using ftp::testing::TestServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

namespace fs = std::filesystem;

// "NNN text" on one line, as the run shows it after an error-list label.
::testing::AssertionResult IsReplyError(const std::string& text) {
  // Three digits, a space and at least one character of text, with no CR or LF anywhere. "550 No
  // such file" passes, while "550-" or "550 a\r\nb" fail.
  bool ok = text.size() >= 5 && std::isdigit(static_cast<unsigned char>(text[0])) &&
            std::isdigit(static_cast<unsigned char>(text[1])) && std::isdigit(static_cast<unsigned char>(text[2])) &&
            text[3] == ' ' && text.find_first_of("\r\n") == std::string::npos;
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not a one-line \"NNN text\" error: [" << text << "]";
}

std::string ReadDisk(const std::string& path) {
  // Binary mode keeps CR, LF and NUL bytes as stored; a file that cannot be opened reads as an
  // empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  // Seeded so each size always gets the same bytes. The first six bytes are overwritten, so size
  // must be at least 6; BinaryContentTravelsUnchanged asks for at least 6 and then cuts back.
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(gen() & 0xff);
  // Line ends and NULs that a text-mode transfer would change.
  bytes.replace(0, 6, std::string("\r\n\n\r\0\xff", 6));
  return bytes;
}

// The "dir " prefix, four characters long, is what ContentsFollowTheirDirectory looks for and
// strips.
std::string Describe(EntryKind kind) { return kind == EntryKind::kFile ? "file " : "dir "; }

class FtpServerTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    server_ = LoadServer(GetParam());
    ASSERT_FALSE(server_.host.empty()) << "run through tests/servers/run_with.py --servers ftp";
    auto connection = ConnectFtp(server_.Params());
    ASSERT_TRUE(connection.remote) << connection.failure->error;
    remote_ = std::move(connection.remote);
    // A parameterized test's name carries "/server", such as "Name/vsftpd"; replacing the slash
    // keeps the test's directory one level deep and distinct per server.
    base_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(base_.begin(), base_.end(), '/', '-');
    // Made over FTP so the server user owns it and can write below it.
    ASSERT_TRUE(remote_->MakeDir(server_.Remote(base_)).ok());
  }

  void TearDown() override {
    if (remote_) {
      EXPECT_TRUE(remote_->Close().ok());
    }
  }

  // Where a test's files are: remote (absolute), relative to the login directory, on disk.
  std::string Remote(const std::string& name) const { return server_.Remote(base_ + "/" + name); }
  // No leading slash, so the server resolves it from the login directory, as with an empty web
  // root.
  std::string Relative(const std::string& name) const { return base_ + "/" + name; }
  std::string Disk(const std::string& name) const { return server_.Disk(base_ + "/" + name); }

  std::vector<std::string> Walk(const std::string& start) {
    // The walk's own result is dropped. A walk that stops early shows up only as a shorter list,
    // in the order the entries were yielded.
    std::vector<std::string> seen;
    (void)remote_->WalkTree(start,
                            [&](const RemoteEntry& entry) { seen.push_back(Describe(entry.kind) + entry.path); });
    return seen;
  }

  TestServer server_;
  std::unique_ptr<sync::Remote> remote_;
  std::string base_;
};

TEST_P(FtpServerTest, EachRequestSucceedsOrFailsWithTheServersReply) {
  const std::string dir = Remote("d");
  EXPECT_TRUE(remote_->MakeDir(dir).ok());
  // A second MKD of the same path is refused, and the error must be the server's one-line reply.
  Status again = remote_->MakeDir(dir);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(IsReplyError(again.error()));
  EXPECT_TRUE(remote_->HasDirectory(dir));
  EXPECT_FALSE(remote_->HasDirectory(Remote("missing")));

  // MakeTreeStart is true only on a 257 answer, which an existing directory does not get.
  EXPECT_FALSE(remote_->MakeTreeStart(dir)) << "an existing directory is not new";
  EXPECT_TRUE(remote_->MakeTreeStart(Remote("fresh")));
  EXPECT_TRUE(fs::is_directory(Disk("fresh")));

  ASSERT_TRUE(remote_->WriteFile(dir + "/f.txt", "first").ok());
  ASSERT_TRUE(remote_->WriteFile(dir + "/f.txt", "2nd").ok()) << "a store replaces the file";
  EXPECT_EQ(ReadDisk(Disk("d/f.txt")), "2nd");
  auto read = ReadAll(*remote_, dir + "/f.txt");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, "2nd");
  auto missing = ReadAll(*remote_, dir + "/missing.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "not opened");

  // RMD of a directory that still holds a file is refused.
  Status not_empty = remote_->RemoveDir(dir);
  ASSERT_FALSE(not_empty.ok());
  EXPECT_TRUE(IsReplyError(not_empty.error()));
  EXPECT_TRUE(remote_->RemoveFile(dir + "/f.txt").ok());
  Status gone = remote_->RemoveFile(dir + "/f.txt");
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(IsReplyError(gone.error()));
  EXPECT_TRUE(remote_->RemoveDir(dir).ok());
  EXPECT_FALSE(fs::exists(Disk("d")));
  Status no_dir = remote_->RemoveDir(dir);
  ASSERT_FALSE(no_dir.ok());
  EXPECT_TRUE(IsReplyError(no_dir.error()));
}

TEST_P(FtpServerTest, StoreIntoReadOnlyDirectoryFailsAsTransfer) {
  ASSERT_TRUE(remote_->MakeDir(Remote("ro")).ok());
  // Mode 0555 on the directory, so the STOR itself is refused and SendFile reports the transfer
  // stage.
  fs::permissions(Disk("ro"), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  quill::testing::TempDir local;
  auto file = LocalFile::Open(local.Write("x.bin", "payload").string());
  ASSERT_TRUE(file.ok());
  auto failure = remote_->SendFile(Remote("ro/x.bin"), *file);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->stage, UploadFailure::Stage::kTransfer);
  EXPECT_TRUE(IsReplyError(failure->error));
  // A one-byte and a 200000-byte body are both refused with a reply line, and neither leaves a
  // partial file behind.
  for (std::size_t size : {std::size_t{1}, std::size_t{200000}}) {
    Status written = remote_->WriteFile(Remote("ro/y.txt"), std::string(size, 'y'));
    ASSERT_FALSE(written.ok()) << size;
    EXPECT_TRUE(IsReplyError(written.error())) << size;
    EXPECT_FALSE(fs::exists(Disk("ro/y.txt")));
  }
  // The session goes on after refusals.
  EXPECT_TRUE(remote_->WriteFile(Remote("ok.txt"), "fine").ok());
  // Adding owner_all turns 0555 into 0755, so the directory can be written and removed again.
  fs::permissions(Disk("ro"), fs::perms::owner_all, fs::perm_options::add);
}

TEST_P(FtpServerTest, BinaryContentTravelsUnchanged) {
  quill::testing::TempDir local;
  // Sizes 0, 1 and 3 MiB + 7. The seed is the size, so 0 gives "" and 1 gives "\r". The leading
  // CR/LF/NUL bytes would be altered by an ASCII-mode transfer.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{3} * 1024 * 1024 + 7}) {
    SCOPED_TRACE(size);
    const std::string bytes = RandomBytes(std::max<std::size_t>(size, 6), static_cast<unsigned>(size)).substr(0, size);
    auto file = LocalFile::Open(local.Write("blob", bytes).string());
    ASSERT_TRUE(file.ok());
    auto failure = remote_->SendFile(Remote("blob.bin"), *file);
    ASSERT_FALSE(failure.has_value()) << failure->error;
    // Compared with == inside EXPECT_TRUE, so a mismatch does not print megabytes of bytes.
    EXPECT_TRUE(ReadDisk(Disk("blob.bin")) == bytes);
    auto back = ReadAll(*remote_, Remote("blob.bin"));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_TRUE(*back == bytes);
  }
}

// The sessions after the first take what its login learnt instead of asking
// again, and still find relative paths and move bytes unchanged.
TEST_P(FtpServerTest, ASessionThatKnowsTheLoginAsksNothingMore) {
  ftp::KnownLogin known;
  auto first = ConnectFtp(server_.Params(), known);
  ASSERT_TRUE(first.remote) << first.failure->error;
  // Only a login that asks its own questions reports a round trip. The second session, sharing
  // known, is expected to ask nothing and report none.
  EXPECT_TRUE(first.round_trip.has_value());
  auto second = ConnectFtp(server_.Params(), known);
  ASSERT_TRUE(second.remote) << second.failure->error;
  EXPECT_FALSE(second.round_trip.has_value()) << "the second login asked again";

  const std::string bytes = RandomBytes(4096, 7);
  quill::testing::TempDir local;
  auto file = LocalFile::Open(local.Write("blob", bytes).string());
  ASSERT_TRUE(file.ok());
  // Relative paths on the second session show that it still resolves from the login directory
  // without having asked anything itself.
  auto failure = second.remote->SendFile(Relative("blob.bin"), *file);
  ASSERT_FALSE(failure.has_value()) << failure->error;
  EXPECT_TRUE(ReadDisk(Disk("blob.bin")) == bytes);
  auto back = ReadAll(*second.remote, Relative("blob.bin"));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_TRUE(*back == bytes);
  EXPECT_TRUE(second.remote->Close().ok());
  EXPECT_TRUE(first.remote->Close().ok());
}

TEST_P(FtpServerTest, ReplaceRenamesOverAnExistingFile) {
  ASSERT_TRUE(remote_->WriteFile(Remote("new.json"), "new").ok());
  ASSERT_TRUE(remote_->WriteFile(Remote("log.json"), "old").ok());
  // Whether the server renames over log.json directly or FtpRemote::Replace deletes it first and
  // renames again, the result must be the same.
  Status replaced = remote_->Replace(Remote("new.json"), Remote("log.json"));
  ASSERT_TRUE(replaced.ok()) << replaced.error();
  EXPECT_EQ(ReadDisk(Disk("log.json")), "new");
  EXPECT_FALSE(fs::exists(Disk("new.json")));
  // The source is gone now, so the first RNFR fails and Replace returns before any DELE; log.json
  // must keep "new".
  Status no_source = remote_->Replace(Remote("new.json"), Remote("log.json"));
  ASSERT_FALSE(no_source.ok());
  EXPECT_TRUE(IsReplyError(no_source.error()));
  EXPECT_EQ(ReadDisk(Disk("log.json")), "new") << "a missing source never costs the target";
}

// What a walk yields, server by server: pyftpdlib's MLSD follows links (so
// they look like their targets); the other servers mark them as links.
std::vector<std::string> ExpectedWalk(const std::string& server, const std::string& top) {
  // Six entries from every server. pyftpdlib adds link as a file, and dirlink as a directory with
  // dirlink/x.txt below it, because its listings follow links.
  std::vector<std::string> expected = {"dir " + top + "/a",   "file " + top + "/a/x.txt",   "dir " + top + "/b",
                                       "dir " + top + "/b/c", "file " + top + "/b/c/y.txt", "file " + top + "/z.txt"};
  if (server == "pyftpdlib") {
    expected.push_back("file " + top + "/link");
    expected.push_back("dir " + top + "/dirlink");
    expected.push_back("file " + top + "/dirlink/x.txt");
  }
  return expected;
}

// Each directory's contents follow it directly.
::testing::AssertionResult ContentsFollowTheirDirectory(const std::vector<std::string>& walk) {
  // For each directory entry, the entries holding "path/" are skipped as a run; any later entry
  // holding it again fails. ["dir t/a", "file t/a/x", "dir t/b", "file t/a/y"] fails at "file
  // t/a/y".
  for (std::size_t i = 0; i < walk.size(); ++i) {
    if (walk[i].rfind("dir ", 0) != 0) continue;
    const std::string prefix = walk[i].substr(4) + "/";
    std::size_t j = i + 1;
    while (j < walk.size() && walk[j].find(prefix) != std::string::npos) ++j;
    for (std::size_t k = j; k < walk.size(); ++k) {
      if (walk[k].find(prefix) != std::string::npos) {
        return ::testing::AssertionFailure() << walk[k] << " is not right after " << walk[i];
      }
    }
  }
  return ::testing::AssertionSuccess();
}

TEST_P(FtpServerTest, WalkVisitsNestedDirectoriesAndLeavesLinksOut) {
  for (const char* dir : {"t", "t/a", "t/b", "t/b/c"}) ASSERT_TRUE(remote_->MakeDir(Remote(dir)).ok());
  ASSERT_TRUE(remote_->WriteFile(Remote("t/a/x.txt"), "x").ok());
  ASSERT_TRUE(remote_->WriteFile(Remote("t/b/c/y.txt"), "y").ok());
  ASSERT_TRUE(remote_->WriteFile(Remote("t/z.txt"), "z").ok());
  // Links can only be made on disk, since FTP has no request for them; both targets are relative
  // to t.
  fs::create_symlink("z.txt", Disk("t/link"));
  fs::create_symlink("a", Disk("t/dirlink"));

  // With and without a trailing slash the walk must yield the same entries, because it adds the
  // "/" itself.
  for (const std::string& start : {Remote("t"), Remote("t") + "/"}) {
    SCOPED_TRACE(start);
    auto walk = Walk(start);
    EXPECT_THAT(walk, UnorderedElementsAreArray(ExpectedWalk(GetParam(), Remote("t"))));
    EXPECT_TRUE(ContentsFollowTheirDirectory(walk));
  }

  // An empty web root: relative paths, taken from the login directory even
  // though the listings moved the server elsewhere.
  auto relative = Walk(Relative("t"));
  EXPECT_THAT(relative, UnorderedElementsAreArray(ExpectedWalk(GetParam(), Relative("t"))));
  auto read = ReadAll(*remote_, Relative("t/a/x.txt"));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, "x");
  EXPECT_TRUE(remote_->MakeDir(Relative("made-relative")).ok());
  EXPECT_TRUE(fs::is_directory(Disk("made-relative")));
  EXPECT_TRUE(remote_->HasDirectory(Relative("made-relative")));
  EXPECT_TRUE(remote_->WriteFile(Relative("made-relative/f"), "rel").ok());
  EXPECT_EQ(ReadDisk(Disk("made-relative/f")), "rel");
  (void)Walk(Remote("t/b"));
  EXPECT_TRUE(remote_->RemoveFile(Relative("made-relative/f")).ok());
  EXPECT_TRUE(remote_->RemoveDir(Relative("made-relative")).ok());
}

TEST_P(FtpServerTest, FailedListingEndsTheWalk) {
  // A start that cannot be listed yields no entries at all.
  EXPECT_THAT(Walk(Remote("missing")), ElementsAre());

  for (const char* dir : {"t", "t/d1", "t/d2", "t/d3"}) ASSERT_TRUE(remote_->MakeDir(Remote(dir)).ok());
  for (const char* file : {"t/d1/f", "t/d2/f", "t/d3/f"}) ASSERT_TRUE(remote_->WriteFile(Remote(file), "f").ok());
  fs::permissions(Disk("t/d2"), fs::perms::none);
  auto walk = Walk(Remote("t"));
  // Rights are restored before any ASSERT below can end the test and leave d2 unreadable.
  fs::permissions(Disk("t/d2"), fs::perms::owner_all);
  ASSERT_FALSE(walk.empty());
  // The walk stops at the directory whose listing fails, so that directory is the last entry
  // yielded.
  EXPECT_EQ(walk.back(), "dir " + Remote("t/d2")) << "nothing after the directory that cannot be listed";
  EXPECT_THAT(walk, Not(::testing::Contains("file " + Remote("t/d2/f"))));
  // The session is fine afterwards.
  EXPECT_EQ(Walk(Remote("t/d1")), std::vector<std::string>{"file " + Remote("t/d1/f")});
}

TEST_P(FtpServerTest, FindsTheRootIndexByOneListing) {
  ASSERT_TRUE(remote_->MakeDir(Remote("site")).ok());
  ASSERT_TRUE(remote_->MakeDir(Remote("site/sub")).ok());
  ASSERT_TRUE(remote_->WriteFile(Remote("site/sub/index.html"), "deep").ok());
  // Only the listing of site itself is searched, so site/sub/index.html does not count.
  EXPECT_FALSE(remote_->FindRootIndex(Remote("site/index.html"))) << "only the top level counts";
  ASSERT_TRUE(remote_->MakeDir(Remote("site/index.html")).ok());
  // An entry of that name that is a directory is not taken for the index.
  EXPECT_FALSE(remote_->FindRootIndex(Remote("site/index.html"))) << "a directory is not the index";
  ASSERT_TRUE(remote_->RemoveDir(Remote("site/index.html")).ok());
  ASSERT_TRUE(remote_->WriteFile(Remote("site/index.html"), "top").ok());
  EXPECT_TRUE(remote_->FindRootIndex(Remote("site/index.html")));
  EXPECT_TRUE(remote_->FindRootIndex(Relative("site/index.html")));
  // A path with no slash has no directory to list, so FindRootIndex returns false at once.
  EXPECT_FALSE(remote_->FindRootIndex("index.html")) << "an empty web root walks from \"/\"";
  // The listing of a missing directory fails, which counts as no index.
  EXPECT_FALSE(remote_->FindRootIndex(Remote("nowhere/index.html")));
}

TEST_P(FtpServerTest, AwkwardNamesAreSentAsTheyAre) {
  // Space, percent, hash, non-ASCII letters and a leading dash: none of them may be escaped or
  // mistaken for an option.
  const std::vector<std::string> names = {"with space.txt", "100%.txt", "#hash#.txt", "Ünïcødé 日本.txt", "-dash.txt"};
  ASSERT_TRUE(remote_->MakeDir(Remote("dir with %#é")).ok());
  std::vector<std::string> expected = {"dir " + Remote("dir with %#é")};
  for (const auto& name : names) {
    const std::string path = Remote("dir with %#é/" + name);
    ASSERT_TRUE(remote_->WriteFile(path, name).ok()) << name;
    EXPECT_EQ(ReadDisk(Disk("dir with %#é/" + name)), name) << "the name on disk is the UTF-8 bytes";
    expected.push_back("file " + path);
  }
  // Remote("") is the test's own directory with a trailing slash, so the walk yields only what was
  // made here.
  EXPECT_THAT(Walk(Remote("")), UnorderedElementsAreArray(expected));
  for (const auto& name : names) {
    auto read = ReadAll(*remote_, Remote("dir with %#é/" + name));
    ASSERT_TRUE(read.ok()) << name << ": " << read.error();
    EXPECT_EQ(*read, name);
    EXPECT_TRUE(remote_->RemoveFile(Remote("dir with %#é/" + name)).ok()) << name;
  }
  EXPECT_TRUE(remote_->RemoveDir(Remote("dir with %#é")).ok());
}

TEST_P(FtpServerTest, PathsWithLineBreaksNeverReachTheServer) {
  ASSERT_TRUE(remote_->WriteFile(Remote("keep.txt"), "keep").ok());
  for (const std::string& evil :
       {Remote("x\r\nDELE " + Remote("keep.txt")), Remote("x\nDELE keep.txt"), Remote(std::string("x\0y", 3))}) {
    EXPECT_FALSE(remote_->MakeDir(evil).ok());
    EXPECT_FALSE(remote_->RemoveFile(evil).ok());
    EXPECT_FALSE(remote_->WriteFile(evil, "x").ok());
    EXPECT_FALSE(ReadAll(*remote_, evil).ok());
    EXPECT_FALSE(remote_->MakeTreeStart(evil));
    EXPECT_FALSE(remote_->Replace(Remote("keep.txt"), evil).ok());
    EXPECT_THAT(Walk(evil), ElementsAre());
  }
  // keep.txt still holding "keep" shows that no injected DELE ever reached the server.
  EXPECT_EQ(ReadDisk(Disk("keep.txt")), "keep");
  auto read = ReadAll(*remote_, Remote("keep.txt"));
  ASSERT_TRUE(read.ok()) << read.error();
}

TEST_P(FtpServerTest, LoginAndConnectionFailuresCarryTheirScreenText) {
  TestServer server = LoadServer(GetParam());
  ConnectParams params = server.Params();
  // Only the first four characters of the real password are kept, and the failure text must not
  // echo the wrong one.
  params.password = "wrong-" + server.password.substr(0, 4);
  auto wrong = ConnectFtp(params);
  ASSERT_TRUE(wrong.failure.has_value());
  EXPECT_EQ(wrong.failure->cause, FatalCause::kLoginFtp);
  EXPECT_TRUE(IsReplyError(wrong.failure->error));
  EXPECT_THAT(wrong.failure->error, Not(HasSubstr(params.password)));

  params = server.Params();
  // A port taken from the environment that nothing listens on, so the connection itself is
  // refused.
  params.port = std::atoll(ftp::testing::EnvOrEmpty("QUILL_FTP_CLOSED_PORT").c_str());
  auto closed = ConnectFtp(params);
  ASSERT_TRUE(closed.failure.has_value());
  EXPECT_EQ(closed.failure->cause, FatalCause::kConnectFtp);
  EXPECT_THAT(closed.failure->error, HasSubstr("refused"));

  params = server.Params();
  params.host = "ftp://" + server.host;
  auto prefixed = ConnectFtp(params);
  ASSERT_TRUE(prefixed.remote) << prefixed.failure->error;
  EXPECT_TRUE(prefixed.remote->Close().ok());
  params.host = "FTP://" + server.host;
  auto upper = ConnectFtp(params);
  ASSERT_TRUE(upper.failure.has_value()) << "only the lower-case prefix is taken off";
  EXPECT_EQ(upper.failure->cause, FatalCause::kConnectFtp);
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpServerTest, ::testing::ValuesIn(RealServerNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });
// Lets the suite yield no tests, as when RealServerNames() names no server, without gtest
// reporting it as an error.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FtpServerTest);

}  // namespace
}  // namespace quill::sync
