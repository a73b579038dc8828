#include "sync/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/md5.h"
#include "console/console_report.h"
#include "console/screen.h"
#include "local/path_text.h"
#include "sync/dry_run_remote.h"
#include "sync/server_log.h"
#include "testing/memory_remote.h"
#include "testing/shared_server.h"
#include "testing/testing.h"

namespace quill::sync {
namespace {

using quill::testing::MemoryRemote;
using quill::testing::SharedServer;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsSubsetOf;
using ::testing::Not;
using ::testing::Optional;
using ::testing::UnorderedElementsAreArray;
using Op = MemoryRemote::Op;
using Protocol = MemoryRemote::Protocol;

const std::string kSep(screen::kSeparatorLine);
const std::string kOpening = "\n" + kSep + "\n * Connecting...\n * Checking remote data...\n";
const std::string kReadLog = " * Read remote logrelease.json file\n";
const std::string kFullHeader =
    " * Remote logrelease.json file not found\n * Upload all from local log data\n" + kSep + "\n";
const std::string kCheckHeader = " * Local and remote logs are identical\n * Check dirs and files...\n" + kSep + "\n";
const std::string kLogsHeader =
    " * Local and remote logrelease.json files are different\n * Synchronize...\n" + kSep + "\n";

std::string Done(const std::string& release, bool up_to_date) {
  return "\n" + (up_to_date ? " The release '" + release + "' is Up To Date\n" : std::string()) + " Done!\n";
}

std::string ErrorList(const std::vector<std::string>& entries) {
  std::string out = "\n [error] Failed to: ************************\n";
  for (const std::string& entry : entries) out += " * " + entry + "\n";
  return out + " *******************************************\n\n";
}

std::string Entry(const std::string& label, const std::string& path, const std::string& error) {
  return label + " file: " + path + "\n   " + error;
}

// The entry of a run that could not send everything: its log lists what arrived.
std::string PartialLog(const std::string& log_path) {
  return Entry("Upload file", log_path, "the log lists only what arrived, so that the next run sends the rest");
}

const std::string kLogTemp = "/w/archive/logrelease.json" + std::string(kUploadSuffix);

// A release directory on disk with its log; files are written as they are added.
class Release {
 public:
  Release(const quill::testing::TempDir& tmp, const std::string& name) : root_(tmp.path() / name) {
    std::filesystem::create_directories(root_ / "archive");
  }
  Release& Dir(const std::string& path) { return Entry(path, ""); }
  Release& File(const std::string& path, const std::string& content) {
    return FileWithDigest(path, content, "md5-" + content);
  }
  Release& FileWithDigest(const std::string& path, const std::string& content, const std::string& digest) {
    std::filesystem::create_directories((root_ / path).parent_path());
    std::ofstream(root_ / path, std::ios::binary) << content;
    return Entry(path, digest);
  }
  // A log entry without a local file.
  Release& Entry(const std::string& path, const std::string& digest) {
    log_.push_back({path, digest});
    return *this;
  }
  std::string Bytes() const {
    std::string out = "[";
    for (const LogEntry& entry : log_) {
      if (out.size() > 1) out += ",\n";
      out += "{\"path\":\"" + entry.path + "\",\"md5f\":\"" + entry.md5 + "\"}";
    }
    return out + "]";
  }
  const ReleaseLog& log() const { return log_; }
  std::string root() const { return root_.string(); }

 private:
  std::filesystem::path root_;
  ReleaseLog log_;
};

class EngineTest : public ::testing::Test {
 protected:
  // Runs the engine against server and returns what the console showed.
  // A MemoryRemote serves one thread, so the run keeps to its own session
  // whatever a test set (SharedServer serves several).
  std::string Run(MemoryRemote& server, const Release& release, const std::string& web_root = "/w/") {
    const std::size_t sessions = std::exchange(max_sessions_, 1);
    const std::size_t lanes = std::exchange(max_lanes_, 1);
    std::string shown = RunWith(release, web_root, Decoder(), [&] {
      return Connection{server.Session(), std::nullopt};
    });
    max_sessions_ = sessions;
    max_lanes_ = lanes;
    return shown;
  }

  std::string RunWith(const Release& release, const std::string& web_root, LogDecoder decoder,
                      const Connector& connect) {
    Engine engine(Inputs(release, web_root), std::move(decoder), [](std::chrono::milliseconds) {});
    screen::ConsoleReport report;
    ::testing::internal::CaptureStdout();
    Result<RunSummary, RunFailure> outcome = engine.Run(connect, report);
    std::string shown = ::testing::internal::GetCapturedStdout();
    if (outcome.ok()) {
      summary_ = *outcome;
    } else {
      failure_ = outcome.error();
    }
    return shown;
  }

  RunInputs Inputs(const Release& release, const std::string& web_root) {
    const std::string bytes = release.Bytes();
    std::ofstream(std::filesystem::path(release.root()) / "archive" / "logrelease.json", std::ios::binary) << bytes;
    known_logs_[bytes] = release.log();
    RunInputs in;
    in.profile_file = "site.json";
    in.profile.local_release_path = release.root();
    in.profile.remote_directory = web_root;
    in.local_log = release.log();
    in.log_bytes = bytes;
    in.max_sessions = max_sessions_;
    in.assumed_costs = costs_;
    in.max_lanes = max_lanes_;
    in.verify = verify_;
    return in;
  }

  // Stands in for the JSON reader: knows the logs the test has written, and
  // reads those the engine wrote.
  LogDecoder Decoder() {
    return [this](const std::string& bytes) -> Result<ReleaseLog> {
      auto it = known_logs_.find(bytes);
      if (it != known_logs_.end()) return it->second;
      Result<ReleaseLog> written = DecodeServerLog(bytes);
      if (!written.ok()) return Error{"not a release log"};
      return written;
    };
  }

  // A session on server while it is up; a refused connection while it is down.
  static Connector Reaching(MemoryRemote& server) {
    return [&server] {
      if (server.down()) return Connection{nullptr, ConnectFailure{FatalCause::kConnectFtp, "refused"}};
      return Connection{server.Session(), std::nullopt};
    };
  }

  quill::testing::TempDir tmp_;
  std::map<std::string, ReleaseLog> known_logs_;
  std::size_t max_sessions_ = 1;
  // Unless a test says otherwise, handshakes cost next to nothing and every
  // operation long: extra sessions open as soon as there is work for them.
  std::size_t max_lanes_ = 1;
  SessionCosts costs_{std::chrono::milliseconds(1), std::chrono::seconds(1)};
  VerifyMode verify_ = VerifyMode::kOff;
  // The outcome of the last run.
  RunSummary summary_;
  std::optional<RunFailure> failure_;
};

// A small site: two trees, a capital directory name, the site's own index.
Release Site(const quill::testing::TempDir& tmp, const std::string& name = "site") {
  Release release(tmp, name);
  release.Dir("archive").Dir("asset").Dir("archive/2021").Dir("asset/img").Dir("asset/B");
  release.File("index.html", "<h1>site</h1>").File("archive/2021/a.html", "a1");
  release.File("asset/img/x.png", "png").File("asset/B/y.css", "y").File("asset/site.css", "css");
  return release;
}

const std::string kSiteFirstPublication =
    " [update file] /w/index.html (Under Maintenance)\n"
    " [make    dir] /w/archive/2021\n"
    " [make    dir] /w/asset/B\n"
    " [make    dir] /w/asset/img\n"
    " [upload file] /w/archive/2021/a.html\n"
    " [upload file] /w/asset/B/y.css\n"
    " [upload file] /w/asset/img/x.png\n"
    " [upload file] /w/asset/site.css\n"
    " [upload file] /w/index.html\n"
    " [upload file] /w/archive/logrelease.json\n";

// A server whose web root /w exists.
MemoryRemote Server(Protocol protocol = Protocol::kSftp) {
  MemoryRemote server(protocol);
  server.AddDir("/w");
  return server;
}

class EngineProtocolTest : public EngineTest, public ::testing::WithParamInterface<Protocol> {};

INSTANTIATE_TEST_SUITE_P(Both, EngineProtocolTest, ::testing::Values(Protocol::kSftp, Protocol::kFtp),
                         [](const auto& info) { return info.param == Protocol::kSftp ? "Sftp" : "Ftp"; });

TEST_P(EngineProtocolTest, FirstPublicationPutsUpMaintenanceThenDirsFilesAndLogLast) {
  MemoryRemote server(GetParam());
  server.AddFile("/w/index.html", std::string(500, 'o'));
  Release release = Site(tmp_);

  EXPECT_EQ(Run(server, release), kOpening + kReadLog + kFullHeader + kSiteFirstPublication + Done("site", true));
  EXPECT_THAT(server.Tree("/w"),
              ElementsAre("d /w/archive", "d /w/archive/2021", "f /w/archive/2021/a.html",
                          "f /w/archive/logrelease.json", "d /w/asset", "d /w/asset/B", "f /w/asset/B/y.css",
                          "d /w/asset/img", "f /w/asset/img/x.png", "f /w/asset/site.css", "f /w/index.html"));
  EXPECT_EQ(server.Content("/w/index.html"), "<h1>site</h1>");
  EXPECT_EQ(server.Content("/w/archive/logrelease.json"), release.Bytes());
}

TEST_P(EngineProtocolTest, MaintenancePageIsTheExactTextAndComesFirst) {
  MemoryRemote server = Server(GetParam());
  Release release(tmp_, "bare");
  Run(server, release);
  EXPECT_EQ(server.Content("/w/index.html"), "UNDER MAINTENANCE<br>The website will be back soon");
  EXPECT_THAT(server.requests(), ::testing::Contains("WriteFile /w/index.html" + std::string(kUploadSuffix)));
}

// The no-change run asks for the index once, lists only the two trees and
// reads the log: nothing else of the web root is looked at.
TEST_P(EngineProtocolTest, NoChangeRunListsOnlyTheTwoTrees) {
  MemoryRemote server(GetParam());
  for (int i = 0; i < 20; ++i) server.AddFile("/w/other/d" + std::to_string(i) + "/f", "x");
  Release release = Site(tmp_);
  Run(server, release);
  server.ClearRequests();

  EXPECT_EQ(Run(server, release), kOpening + kReadLog + kCheckHeader + Done("site", true));
  const bool ftp = GetParam() == Protocol::kFtp;
  const std::string s = ftp ? "/" : "";
  std::vector<std::string> expected = {"FindRootIndex /w/index.html",
                                       "MakeTreeStart /w/archive",
                                       "List /w/archive" + s,
                                       "List /w/archive/2021" + s,
                                       "MakeTreeStart /w/asset",
                                       "List /w/asset" + s,
                                       "List /w/asset/img" + s,
                                       "List /w/asset/B" + s,
                                       "Read /w/archive/logrelease.json",
                                       "Close "};
  // SFTP asks what each tree's start is: a link is followed, a file is no tree.
  if (!ftp) expected.insert(expected.end(), {"KindOf /w/archive", "KindOf /w/asset"});
  EXPECT_THAT(server.requests(), UnorderedElementsAreArray(expected));
}

TEST_F(EngineTest, ChangedNewAndRemovedFilesAndDirsGoByTheLogs) {
  MemoryRemote server = Server(Protocol::kSftp);
  Release old_release(tmp_, "old");
  old_release.Dir("archive/2021").Dir("asset/old").Dir("asset/keep");
  old_release.File("index.html", "i").File("archive/2021/a.html", "a1").File("asset/old/o.png", "o");
  old_release.File("asset/keep/k.css", "k").File("asset/gone.css", "g");
  Run(server, old_release);

  Release release(tmp_, "new");
  release.Dir("archive/2021").Dir("archive/2022").Dir("asset/keep");
  release.File("index.html", "i").File("archive/2021/a.html", "a2").File("archive/2021/b.html", "b");
  release.File("archive/2022/n.html", "n");
  release.FileWithDigest("asset/keep/k.css", "K", "MD5-k");  // digests differ only in letter case

  EXPECT_EQ(Run(server, release), kOpening +
                                      " [remove file] /w/asset/gone.css\n"
                                      " [remove file] /w/asset/old/o.png\n"
                                      " [remove  dir] /w/asset/old\n" +
                                      kReadLog + kLogsHeader +
                                      " [make    dir] /w/archive/2022\n"
                                      " [update file] /w/archive/2021/a.html\n"
                                      " [upload file] /w/archive/2021/b.html\n"
                                      " [upload file] /w/archive/2022/n.html\n"
                                      " [update file] /w/asset/keep/k.css\n"
                                      " [update file] /w/archive/logrelease.json\n" +
                                      Done("new", true));
  EXPECT_THAT(server.Tree("/w"),
              ElementsAre("d /w/archive", "d /w/archive/2021", "f /w/archive/2021/a.html", "f /w/archive/2021/b.html",
                          "d /w/archive/2022", "f /w/archive/2022/n.html", "f /w/archive/logrelease.json", "d /w/asset",
                          "d /w/asset/keep", "f /w/asset/keep/k.css", "f /w/index.html"));
  EXPECT_EQ(server.Content("/w/archive/logrelease.json"), release.Bytes());
  EXPECT_EQ(server.Content("/w/asset/keep/k.css"), "K");
}

// Longer, or of the same size with one byte another: the same entries in
// other bytes are another log.
TEST_F(EngineTest, LogsDifferingOnlyInFormattingSendOnlyTheLog) {
  const Release site = Site(tmp_);
  std::string same_size = site.Bytes();
  same_size[same_size.find('\n')] = ' ';
  for (const std::string& reformatted : {site.Bytes() + "\n", same_size}) {
    SCOPED_TRACE(reformatted);
    MemoryRemote server = Server(Protocol::kFtp);
    Release release = site;
    Run(server, release);
    known_logs_[reformatted] = release.log();
    server.AddFile("/w/archive/logrelease.json", reformatted);

    EXPECT_EQ(Run(server, release),
              kOpening + kReadLog + kLogsHeader + " [update file] /w/archive/logrelease.json\n" + Done("site", true));
  }
}

TEST_F(EngineTest, IdenticalLogsSendWhatTheSurveyFoundMissing) {
  MemoryRemote server = Server(Protocol::kSftp);
  Release release = Site(tmp_);
  Run(server, release);
  ASSERT_TRUE(server.RemoveFile("/w/asset/B/y.css").ok());
  ASSERT_TRUE(server.RemoveDir("/w/asset/B").ok());
  ASSERT_TRUE(server.RemoveFile("/w/asset/site.css").ok());

  EXPECT_EQ(Run(server, release), kOpening + kReadLog + kCheckHeader +
                                      " [make    dir] /w/asset/B\n"
                                      " [upload file] /w/asset/B/y.css\n"
                                      " [upload file] /w/asset/site.css\n" +
                                      Done("site", true));
}

TEST_F(EngineTest, CleanUpRemovesFilesFirstThenDeepestDirsInByteOrder) {
  MemoryRemote server = Server(Protocol::kSftp);
  Release release(tmp_, "site");
  Run(server, release);
  server.AddFile("/w/asset/a/b/f1", "");
  server.AddFile("/w/asset/a/z.txt", "");
  server.AddFile("/w/asset/Z.txt", "");
  server.AddDir("/w/asset/a-b");
  server.AddFile("/w/index.html", "not in the release");
  server.Fail(Op::kRemoveFile, "/w/asset/a/z.txt");

  EXPECT_EQ(Run(server, release), kOpening +
                                      " [remove file] /w/asset/Z.txt\n"
                                      " [remove file] /w/asset/a/b/f1\n"
                                      " [remove file] /w/index.html\n"
                                      " [remove  dir] /w/asset/a/b\n"
                                      " [remove  dir] /w/asset/a-b\n" +
                                      kReadLog + kCheckHeader +
                                      ErrorList({Entry("Remove file", "/w/asset/a/z.txt", "permission denied"),
                                                 Entry("Remove dir", "/w/asset/a", "directory not empty")}) +
                                      Done("site", false));
}

TEST_F(EngineTest, DirsAndFilesGoInByteOrderUpperCaseFirst) {
  MemoryRemote server = Server(Protocol::kFtp);
  Release release(tmp_, "site");
  release.Dir("asset/b").Dir("asset/B").Dir("asset/a").Dir("asset/a/b").Dir("asset/a-b");
  release.File("asset/b.css", "1").File("asset/A.css", "2").File("asset/a.css", "3");

  EXPECT_EQ(Run(server, release), kOpening + kReadLog + kFullHeader +
                                      " [update file] /w/index.html (Under Maintenance)\n"
                                      " [make    dir] /w/asset/B\n"
                                      " [make    dir] /w/asset/a\n"
                                      " [make    dir] /w/asset/a-b\n"
                                      " [make    dir] /w/asset/a/b\n"
                                      " [make    dir] /w/asset/b\n"
                                      " [upload file] /w/asset/A.css\n"
                                      " [upload file] /w/asset/a.css\n"
                                      " [upload file] /w/asset/b.css\n"
                                      " [upload file] /w/archive/logrelease.json\n" +
                                      Done("site", true));
}

TEST_F(EngineTest, QuitFailureIsShownAndCountsAsTheOnlyError) {
  MemoryRemote server = Server(Protocol::kFtp);
  Release release = Site(tmp_);
  Run(server, release);
  server.Fail(Op::kClose, "", "421 Timeout");
  EXPECT_EQ(Run(server, release),
            kOpening + kReadLog + kCheckHeader + "\n Error closing FTP client\n   421 Timeout\n" + Done("site", false));

  // Earlier entries are printed before the quit failure replaces them.
  server.Fail(Op::kRemoveFile, "/w/asset/lost");
  server.AddFile("/w/asset/lost", "");
  EXPECT_EQ(Run(server, release), kOpening + kReadLog + kCheckHeader +
                                      ErrorList({Entry("Remove file", "/w/asset/lost", "permission denied")}) +
                                      "\n Error closing FTP client\n   421 Timeout\n" + Done("site", false));
}

// Whether content is what digest names: test digests are "md5-" + content,
// or a real MD5.
bool Names(const std::string& digest, const std::optional<std::string>& content) {
  if (!content) return false;
  if (digest.starts_with("md5-")) return *content == digest.substr(4);
  Md5 md5;
  md5.Update(*content);
  return md5.HexDigest() == digest;
}

// Every entry of the server's log names a directory the server has or a file
// with the content its digest names.
std::vector<std::string> Lies(MemoryRemote& server, const std::string& web_root = "/w/") {
  std::optional<std::string> bytes = server.Content(web_root + "archive/logrelease.json");
  if (!bytes) return {};
  Result<ReleaseLog> log = DecodeServerLog(*bytes);
  if (!log.ok()) return {"unreadable log: " + log.error()};
  std::vector<std::string> lies;
  for (const LogEntry& entry : *log) {
    const std::string path = web_root + entry.path;
    if (entry.md5.empty() ? !server.HasDirectory(path) : !Names(entry.md5, server.Content(path))) {
      lies.push_back(entry.path);
    }
  }
  return lies;
}

// The local log goes up only when every directory and file before it
// arrived; otherwise the server's log lists exactly what arrived.
struct PartialLogCase {
  const char* name;
  std::function<void(MemoryRemote&, Release&)> setup;
  std::function<std::vector<std::string>(const std::string& release_root)> entries;  // before the log's
  bool partial;
};

// Cases show under their names, not as a dump of their bytes.
void PrintTo(const PartialLogCase& c, std::ostream* out) { *out << c.name; }

class PartialLogTest : public EngineTest, public ::testing::WithParamInterface<PartialLogCase> {};

TEST_P(PartialLogTest, OnlyTransferFailuresKeepTheLocalLogOff) {
  MemoryRemote server = Server();
  Release release = Site(tmp_);
  GetParam().setup(server, release);

  const std::string out = Run(server, release);
  std::vector<std::string> entries = GetParam().entries(release.root());
  if (GetParam().partial) entries.push_back(PartialLog("/w/archive/logrelease.json"));
  EXPECT_THAT(out, HasSubstr(ErrorList(entries) + Done("site", false)));
  EXPECT_THAT(Lies(server), ElementsAre());
  if (GetParam().partial) {
    EXPECT_THAT(out, Not(HasSubstr("file] /w/archive/logrelease.json")));
    EXPECT_NE(server.Content("/w/archive/logrelease.json"), release.Bytes());
  } else {
    EXPECT_THAT(out, HasSubstr(" [upload file] /w/archive/logrelease.json\n"));
    EXPECT_EQ(server.Content("/w/archive/logrelease.json"), release.Bytes());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PartialLogTest,
    ::testing::Values(
        PartialLogCase{
            "Transfer",
            [](MemoryRemote& s, Release&) { s.Fail(Op::kTransfer, "/w/asset/site.css" + std::string(kUploadSuffix)); },
            [](const std::string&) {
              return std::vector<std::string>{Entry("Upload file", "/w/asset/site.css", "permission denied")};
            },
            true},
        PartialLogCase{
            "Create",
            [](MemoryRemote& s, Release&) { s.Fail(Op::kCreate, "/w/asset/site.css" + std::string(kUploadSuffix)); },
            [](const std::string&) {
              return std::vector<std::string>{Entry("Create remote file", "/w/asset/site.css", "permission denied")};
            },
            true},
        PartialLogCase{"MakeDir", [](MemoryRemote& s, Release&) { s.Fail(Op::kMakeDir, "/w/asset/img"); },
                       [](const std::string&) {
                         return std::vector<std::string>{
                             Entry("Make dir", "/w/asset/img", "permission denied"),
                             Entry("Create remote file", "/w/asset/img/x.png", "no such file or directory")};
                       },
                       true},
        PartialLogCase{"OpenLocal", [](MemoryRemote&, Release& r) { r.Entry("asset/img/gone.png", "md5-gone"); },
                       [](const std::string& root) {
                         return std::vector<std::string>{Entry(
                             "Open local file", local::JoinClean({"asset/img/gone.png"}),
                             "open " + local::JoinClean({root, "asset/img/gone.png"}) + ": No such file or directory")};
                       },
                       true},
        PartialLogCase{
            "Maintenance",
            [](MemoryRemote& s, Release&) { s.Fail(Op::kWrite, "/w/index.html" + std::string(kUploadSuffix)); },
            [](const std::string&) {
              return std::vector<std::string>{Entry("Create maintenance file", "/w/index.html", "permission denied")};
            },
            false},
        PartialLogCase{"Removal",
                       [](MemoryRemote& s, Release&) {
                         s.AddFile("/w/asset/lost.css", "");
                         s.Fail(Op::kRemoveFile, "/w/asset/lost.css");
                       },
                       [](const std::string&) {
                         return std::vector<std::string>{
                             Entry("Remove file", "/w/asset/lost.css", "permission denied")};
                       },
                       false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, NextRunSendsWhatFailedAfterALogOfWhatArrived) {
  MemoryRemote server = Server(Protocol::kSftp);
  Release old_release = Site(tmp_, "v1");
  Run(server, old_release);
  Release release = Site(tmp_, "v2");
  release.File("asset/new.css", "new").Dir("asset/fonts").File("asset/fonts/f.woff", "woff");
  server.Fail(Op::kTransfer, "/w/asset/new.css" + std::string(kUploadSuffix), "connection lost");

  EXPECT_EQ(Run(server, release), kOpening + kReadLog + kLogsHeader + " [make    dir] /w/asset/fonts\n" +
                                      " [upload file] /w/asset/fonts/f.woff\n" +
                                      ErrorList({Entry("Upload file", "/w/asset/new.css", "connection lost"),
                                                 PartialLog("/w/archive/logrelease.json")}) +
                                      Done("v2", false));
  EXPECT_THAT(Lies(server), ElementsAre());
  EXPECT_FALSE(server.Content("/w/asset/new.css").has_value());

  // The directory made before is in the server's log now: nothing but the
  // failed file is left to do.
  server.Heal(Op::kTransfer, "/w/asset/new.css" + std::string(kUploadSuffix));
  EXPECT_EQ(Run(server, release), kOpening + kReadLog + kLogsHeader + " [upload file] /w/asset/new.css\n" +
                                      " [update file] /w/archive/logrelease.json\n" + Done("v2", true));
  EXPECT_EQ(server.Content("/w/asset/new.css"), "new");
  EXPECT_EQ(Run(server, release), kOpening + kReadLog + kCheckHeader + Done("v2", true));
}

// The run sends by the log as it stood when the run started: the log's file,
// edited meanwhile (to list one file more, or one byte other at the same
// size), is not put up to claim what the run never sent.
TEST_F(EngineTest, ALogEditedDuringTheRunIsNotPutUp) {
  struct Edit {
    const char* name;
    std::function<std::string(std::string)> edit;
  };
  const Edit edits[] = {
      {"longer",
       [](std::string log) { return log.insert(log.size() - 1, ",{\"path\":\"asset/n.css\",\"md5f\":\"md5-n\"}"); }},
      {"same_size", [](std::string log) { return log.replace(log.find("md5-y"), 5, "md5-z"); }},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.name);
    MemoryRemote server = Server();
    Release release = Site(tmp_, edit.name);
    const std::filesystem::path log_file = std::filesystem::path(release.root()) / "archive" / "logrelease.json";
    const std::string out = RunWith(release, "/w/", Decoder(), [&] {
      std::ofstream(log_file, std::ios::binary | std::ios::trunc) << edit.edit(release.Bytes());
      return Connection{server.Session(), std::nullopt};
    });
    EXPECT_THAT(out, HasSubstr(ErrorList({Entry("Upload file", "/w/archive/logrelease.json",
                                                "the local log changed during the run; the server's log lists what "
                                                "this run sent, so that the next run sends the rest")}) +
                               Done(edit.name, false)));
    EXPECT_THAT(out, Not(HasSubstr("file] /w/archive/logrelease.json")));
    EXPECT_TRUE(server.Content("/w/archive/logrelease.json"));
    EXPECT_THAT(Lies(server), ElementsAre());
  }
}

// The log goes up under a temporary name and is then moved in, so a broken
// transfer leaves the previous log whole; a leftover of a killed run is a
// lost file for the next run.
TEST_F(EngineTest, BrokenLogTransferLeavesThePreviousLogWhole) {
  MemoryRemote server = Server(Protocol::kFtp);
  Release old_release = Site(tmp_, "v1");
  Run(server, old_release);
  Release release = Site(tmp_, "v2");
  release.File("asset/new.css", "new");
  server.Fail(Op::kTransfer, kLogTemp, "426 Connection closed; transfer aborted");

  EXPECT_EQ(
      Run(server, release),
      kOpening + kReadLog + kLogsHeader + " [upload file] /w/asset/new.css\n" +
          ErrorList({Entry("Upload file", "/w/archive/logrelease.json", "426 Connection closed; transfer aborted")}) +
          Done("v2", false));
  EXPECT_EQ(server.Content("/w/archive/logrelease.json"), old_release.Bytes());
  EXPECT_FALSE(server.Content(kLogTemp).has_value());

  server.Heal(Op::kTransfer, kLogTemp);
  const std::string leftover = "/w/asset/img/x.png" + std::string(kUploadSuffix);
  server.AddFile(leftover, "half");
  EXPECT_EQ(Run(server, release), kOpening + " [remove file] " + leftover + "\n" + kReadLog + kLogsHeader +
                                      " [upload file] /w/asset/new.css\n" +
                                      " [update file] /w/archive/logrelease.json\n" + Done("v2", true));
  EXPECT_EQ(server.Content("/w/archive/logrelease.json"), release.Bytes());
}

// A killed run may leave the log's temporary file; the next run's log goes
// up under that name and takes the leftover with it.
TEST_F(EngineTest, ALeftoverOfTheLogGoesWithTheNextLogWritten) {
  MemoryRemote server = Server(Protocol::kSftp);
  Run(server, Site(tmp_, "v1"));
  server.AddFile(kLogTemp, "[");
  Release release = Site(tmp_, "v2");
  release.File("asset/site.css", "css2");
  EXPECT_EQ(Run(server, release), kOpening + kReadLog + kLogsHeader + " [update file] /w/asset/site.css\n" +
                                      " [update file] /w/archive/logrelease.json\n" + Done("v2", true));
  EXPECT_FALSE(server.Content(kLogTemp).has_value());
}

// A log that cannot even be created is reported like any other file, under
// the log's own path.
TEST_F(EngineTest, LogThatCannotBeCreatedIsReportedUnderItsOwnPath) {
  MemoryRemote server = Server(Protocol::kSftp);
  Release release = Site(tmp_);
  server.Fail(Op::kCreate, kLogTemp, "permission denied");
  EXPECT_THAT(Run(server, release),
              HasSubstr(ErrorList({Entry("Create remote file", "/w/archive/logrelease.json", "permission denied")})));
  EXPECT_FALSE(server.Content("/w/archive/logrelease.json").has_value());
}

TEST_F(EngineTest, FailedReplaceOfTheLogIsOneEntryForTheLogPath) {
  MemoryRemote server = Server();
  Release release = Site(tmp_);
  server.Fail(Op::kReplace, "/w/archive/logrelease.json", "rename refused");
  EXPECT_THAT(Run(server, release),
              HasSubstr(" [upload file] /w/index.html\n" +
                        ErrorList({Entry("Upload file", "/w/archive/logrelease.json", "rename refused")})));
  EXPECT_FALSE(server.Content("/w/archive/logrelease.json").has_value());
  EXPECT_FALSE(server.Content(kLogTemp).has_value());
}

TEST_F(EngineTest, EmptyWebRootWorksBelowTheLoginDirectory) {
  for (Protocol protocol : {Protocol::kSftp, Protocol::kFtp}) {
    MemoryRemote server(protocol, "/home/u");
    server.AddFile("/home/u/index.html", "old");
    Release release(tmp_, "site");
    release.Dir("asset/img").File("asset/img/x.png", "png");

    // Neither walk can see the index file from an empty web root, so it is never removed.
    EXPECT_EQ(Run(server, release, ""), kOpening + kReadLog + kFullHeader +
                                            " [update file] index.html (Under Maintenance)\n"
                                            " [make    dir] asset/img\n"
                                            " [upload file] asset/img/x.png\n"
                                            " [upload file] archive/logrelease.json\n" +
                                            Done("site", true));
    EXPECT_EQ(server.Content("/home/u/asset/img/x.png"), "png");
  }
}

TEST_F(EngineTest, WebRootWithPatternCharactersIsTakenLiterally) {
  const std::string root = "/s+(1)[x].^$*?{2}|\\/";
  MemoryRemote server(Protocol::kSftp);
  server.AddFile(root + "index.html", "old");
  Release release(tmp_, "site");
  release.File("index.html", "new").Dir("asset/c").File("asset/c/s.css", "s");

  EXPECT_EQ(Run(server, release, root), kOpening + kReadLog + kFullHeader + " [update file] " + root +
                                            "index.html (Under Maintenance)\n [make    dir] " + root +
                                            "asset/c\n [upload file] " + root + "asset/c/s.css\n [upload file] " +
                                            root + "index.html\n [upload file] " + root + "archive/logrelease.json\n" +
                                            Done("site", true));
  EXPECT_EQ(server.Content(root + "index.html"), "new");
}

// A web root written with a doubled "/", "." or ".." is used in the form the
// walks give, so that what the survey finds matches the release.
TEST_F(EngineTest, WebRootIsUsedInTheFormTheWalksGive) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/w//", "/w/"}, {"/w/./", "/w/"}, {"/x/../w/", "/w/"}, {"//w/", "/w/"}, {"./", ""}, {"u/../", ""}};
  for (const auto& [written, used] : cases) {
    MemoryRemote server(Protocol::kFtp, "/w");
    Release release = Site(tmp_);
    EXPECT_THAT(Run(server, release, written), HasSubstr(" [update file] " + used + "index.html (Under Maintenance)\n"))
        << written;
    server.ClearRequests();
    Release changed = Site(tmp_, "site2");
    changed.File("asset/new.css", "n");
    EXPECT_EQ(Run(server, changed, written), kOpening + kReadLog + kLogsHeader + " [upload file] " + used +
                                                 "asset/new.css\n [update file] " + used + "archive/logrelease.json\n" +
                                                 Done("site2", true))
        << written;
    EXPECT_EQ(server.requests().front(), "FindRootIndex " + used + "index.html") << written;
  }
}

TEST_F(EngineTest, PathsBeginningWithADotAreNeverRecordedAsFiles) {
  MemoryRemote server(Protocol::kSftp, "/home/u");
  server.AddDir("/home/u/.site");
  Release release(tmp_, "site");
  release.Dir("asset/img");
  release.File("index.html", "i");
  Run(server, release, ".site/");
  server.AddFile("/home/u/.site/asset/img/x.png", "");
  server.AddDir("/home/u/.site/asset/old");

  // The file is never seen, so never removed; the lost directory is.
  EXPECT_EQ(Run(server, release, ".site/"),
            kOpening + " [remove  dir] .site/asset/old\n" + kReadLog + kCheckHeader + Done("site", true));
  EXPECT_TRUE(server.Content("/home/u/.site/asset/img/x.png").has_value());
}

TEST_F(EngineTest, LinksCountAsFilesOverSftpAndAreIgnoredOverFtp) {
  for (Protocol protocol : {Protocol::kSftp, Protocol::kFtp}) {
    MemoryRemote server = Server(protocol);
    Release release(tmp_, "site");
    release.File("index.html", "i");
    Run(server, release);
    server.AddLink("/w/asset/link");
    const std::string removal = protocol == Protocol::kSftp ? " [remove file] /w/asset/link\n" : "";
    EXPECT_EQ(Run(server, release), kOpening + removal + kReadLog + kCheckHeader + Done("site", true));
  }
}

// A condition that ends the run comes back to the caller after its framed
// message; the session is closed all the same, and nothing after it is sent.
TEST_F(EngineTest, FatalConditionsEndTheRunWithTheirMessage) {
  struct Case {
    std::string name;
    std::string server_log;  // empty: the connection fails
    bool real_decoder;
    std::string shown_tail;
  };
  const std::string frame = kSep + "\n\n ";
  const Case cases[] = {
      {"undecodable server log", "not json", false,
       kReadLog + frame + "JSON Unmarshal(remote) error: logrelease.json\n\n not a release log\n"},
      {"server log leaving the web root", R"([{"path": "../../home/u/.profile", "md5f": "1"}])", true,
       kReadLog + frame +
           "JSON Unmarshal(remote) error: logrelease.json\n\n unsafe path in entry \"../../home/u/.profile\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryRemote server = Server();
    server.AddFile("/w/archive/logrelease.json", c.server_log);
    server.AddFile("/w/asset/lost.css", "x");
    Release release = Site(tmp_);
    failure_.reset();
    std::string shown = RunWith(release, "/w/", c.real_decoder ? LogDecoder(DecodeServerLog) : Decoder(), [&] {
      return Connection{server.Session(), std::nullopt};
    });
    ASSERT_TRUE(failure_.has_value());
    EXPECT_THAT(shown, ::testing::EndsWith(c.shown_tail));
    EXPECT_EQ(server.requests().back(), "Close ");
    // The log is read before anything changes.
    EXPECT_TRUE(server.Content("/w/asset/lost.css").has_value());
  }
}

TEST_F(EngineTest, ConnectionFailureIsFatalAfterTheOpeningLines) {
  Release release = Site(tmp_);
  std::string shown = RunWith(release, "/w/", Decoder(), [] {
    return Connection{nullptr, ConnectFailure{FatalCause::kLoginFtp, "530 Login incorrect."}};
  });
  ASSERT_TRUE(failure_.has_value());
  EXPECT_EQ(failure_->cause, FatalCause::kLoginFtp);
  EXPECT_EQ(shown,
            "\n" + kSep + "\n * Connecting...\n" + kSep +
                "\n\n Error: login failed\n Check Username / Password in 'site.json' file\n\n 530 Login incorrect.\n");
}

TEST_F(EngineTest, SummaryCountsWhatTheRunDid) {
  MemoryRemote server = Server();
  server.AddFile("/w/asset/lost.css", "x");
  server.AddDir("/w/asset/gone");
  Release release = Site(tmp_);
  Run(server, release);
  EXPECT_EQ(summary_.kind, SyncKind::kFull);
  EXPECT_EQ(summary_.removed_files, 1u);
  EXPECT_EQ(summary_.removed_dirs, 1u);
  EXPECT_EQ(summary_.made_dirs, 3u);
  EXPECT_EQ(summary_.uploaded_files, 6u);  // five release files and the log
  EXPECT_TRUE(summary_.up_to_date());

  server.Fail(Op::kTransfer, "/w/asset/site.css" + std::string(kUploadSuffix));
  release.File("asset/site.css", "css2");
  Run(server, release);
  EXPECT_EQ(summary_.kind, SyncKind::kIncremental);
  EXPECT_EQ(summary_.errors.size(), 2u);  // the file, and the log of what arrived
  EXPECT_FALSE(summary_.up_to_date());
}

// What a server holds below /w: each path with its content ("" for a directory).
std::map<std::string, std::string> Snapshot(MemoryRemote& server) {
  std::map<std::string, std::string> held;
  for (const std::string& line : server.Tree("/w")) {
    const std::string path = line.substr(2);
    held[path] = line[0] == 'f' ? server.Content(path).value_or("?") : "";
  }
  return held;
}

// Wherever a run stops (the program killed, or the server gone for good,
// between any two requests), the server's log tells the truth, and one more
// run, of the same release or of the one before, brings the server to exactly
// that release.
TEST_P(EngineProtocolTest, ServerLogTellsTheTruthWhereverARunStops) {
  Release v1 = Site(tmp_, "v1");
  v1.Dir("asset/old").File("asset/old/o.txt", "o").File("asset/keep.css", "k1");
  Release v2(tmp_, "v2");
  v2.Dir("archive").Dir("asset").Dir("archive/2021").Dir("archive/2022").Dir("asset/img").Dir("asset/B");
  v2.File("index.html", "<h1>v2</h1>").File("archive/2021/a.html", "a2").File("archive/2022/n.html", "n");
  v2.File("asset/img/x.png", "png2").File("asset/B/y.css", "y").File("asset/keep.css", "k1");
  std::map<std::string, std::map<std::string, std::string>> published;
  for (const Release* release : {&v1, &v2}) {
    MemoryRemote fresh = Server(GetParam());
    Run(fresh, *release);
    published[release->root()] = Snapshot(fresh);
  }

  bool stopped = true;
  for (int at = 0; stopped && at < 500; ++at) {
    SCOPED_TRACE("stopped before request " + std::to_string(at));
    MemoryRemote server = Server(GetParam());
    Run(server, v1);
    server.GoDownAfter(at);
    RunWith(v2, "/w/", Decoder(), Reaching(server));
    stopped = server.down();
    EXPECT_THAT(Lies(server), ElementsAre());

    // A directory made before the stop but not yet in the log is made again,
    // found there, and counts as made: the healing run is up to date.
    server.ComeBack();
    const Release& again = at % 2 == 0 ? v2 : v1;
    const std::string shown = RunWith(again, "/w/", Decoder(), Reaching(server));
    EXPECT_THAT(summary_.errors, ElementsAre()) << shown;
    EXPECT_EQ(Snapshot(server), published[again.root()]);
  }
  EXPECT_FALSE(stopped) << "the run never got to its end";
}

TEST_P(EngineProtocolTest, DroppedConnectionIsOpenedAgainAndTheRunGoesOn) {
  MemoryRemote server = Server(GetParam());
  server.DropAt(Op::kTransfer, "/w/asset/site.css" + std::string(kUploadSuffix));
  server.DropAt(Op::kMakeDir, "/w/asset/B");
  Release release = Site(tmp_);
  EXPECT_EQ(Run(server, release), kOpening + kReadLog + kFullHeader + kSiteFirstPublication + Done("site", true));
  EXPECT_EQ(server.Content("/w/asset/site.css"), "css");
}

// A request the server did, whose answer the connection lost, is done: the
// try on the new connection finds its work there, and the run shows it as
// done, keeps it in the server's log and does not send it again.
TEST_P(EngineProtocolTest, ARequestDoneBeforeTheConnectionBrokeIsDone) {
  const struct {
    Op op;
    const char* path;
  } cases[] = {
      {Op::kReplace, "/w/asset/site.css"},    {Op::kReplace, "/w/archive/logrelease.json"},
      {Op::kRemoveFile, "/w/asset/lost.css"}, {Op::kRemoveDir, "/w/asset/gone"},
      {Op::kMakeDir, "/w/asset/B"},           {Op::kReplace, "/w/index.html"},
  };
  const Release release = Site(tmp_);
  MemoryRemote clean = Server(GetParam());
  const std::string expected = Run(clean, release);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    MemoryRemote server = Server(GetParam());
    server.AddFile("/w/asset/lost.css", "x");
    server.AddDir("/w/asset/gone");
    server.DropAfter(c.op, c.path);
    const std::string shown = Run(server, release);
    EXPECT_THAT(summary_.errors, ElementsAre()) << shown;
    EXPECT_EQ(Snapshot(server), Snapshot(clean));
    EXPECT_THAT(Lies(server), ElementsAre());
  }
  EXPECT_THAT(expected, HasSubstr("[upload file] /w/archive/logrelease.json"));
}

// Only "not there" means an empty directory or no server log. A listing or
// the log's read that fails otherwise (a busy server, a refusal, data the
// protocol forbids), once its tries are spent, ends the run with the
// server's words before anything on the server changes.
TEST_P(EngineProtocolTest, ASurveyOrLogReadThatFailsEndsTheRunBeforeAnyChange) {
  const bool ftp = GetParam() == Protocol::kFtp;
  const struct {
    Op op;
    std::string path;
    FailureKind kind;
    std::string shown_tail;
  } cases[] = {
      {Op::kList, ftp ? "/w/asset/" : "/w/asset", FailureKind::kTransient,
       "Error: the remote 'asset' tree cannot be surveyed\n\n 451 busy\n"},
      {Op::kList, ftp ? "/w/archive/2021/" : "/w/archive/2021", FailureKind::kDenied,
       "Error: the remote 'archive' tree cannot be surveyed\n\n 451 busy\n"},
      {Op::kList, ftp ? "/w/asset/" : "/w/asset", FailureKind::kProtocol,
       "Error: the remote 'asset' tree cannot be surveyed\n\n 451 busy\n"},
      {Op::kRead, "/w/archive/logrelease.json", FailureKind::kTransient,
       "Error: failed to read the remote logrelease.json file\n\n 451 busy\n"},
  };
  Release v1 = Site(tmp_, "v1");
  Release v2 = Site(tmp_, "v2");
  v2.File("index.html", "<h1>v2</h1>");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    MemoryRemote server = Server(GetParam());
    Run(server, v1);
    server.AddFile("/w/asset/lost.css", "x");
    const auto before = Snapshot(server);
    server.Fail(c.op, c.path, "451 busy", c.kind);
    failure_.reset();
    const std::string shown = Run(server, v2);
    ASSERT_TRUE(failure_.has_value()) << shown;
    EXPECT_THAT(shown, EndsWith(c.shown_tail));
    EXPECT_EQ(Snapshot(server), before);
  }
}

Release Deep(const quill::testing::TempDir& tmp, const std::string& name, const std::string& version);

// A run that ends on a fatal condition while extra sessions are still
// logging in has waited for them when it returns: nothing of theirs runs on
// with what the caller lets go of then.
TEST_F(EngineTest, AFatalEndWaitsForTheSessionsStillLoggingIn) {
  MemoryRemote server = Server();
  const Release release = Deep(tmp_, "deep", "1");
  Run(server, release);
  server.Fail(Op::kRead, "/w/archive/logrelease.json", "451 busy", FailureKind::kTransient);
  SharedServer shared(server, 1, std::chrono::microseconds(0));
  std::atomic<int> connects{0};
  std::atomic<int> logging_in{0};
  max_sessions_ = 8;
  costs_ = {std::chrono::milliseconds(1), std::chrono::seconds(1)};
  Engine engine(Inputs(release, "/w/"), Decoder(), [](std::chrono::milliseconds) {});
  screen::ConsoleReport report;
  ::testing::internal::CaptureStdout();
  Result<RunSummary, RunFailure> outcome = engine.Run(
      [&] {
        if (connects++ == 0) return shared.Connect();
        ++logging_in;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Connection more = shared.Connect();
        --logging_in;
        return more;
      },
      report);
  const std::string shown = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(logging_in.load(), 0) << "a session was still logging in";
  EXPECT_GT(connects.load(), 1) << "no extra session was opened";
  ASSERT_FALSE(outcome.ok());
  EXPECT_THAT(shown, EndsWith(" 451 busy\n"));
}

TEST_F(EngineTest, ServerGoneForGoodEndsTheRunWithOneEntryForWhatWasNotTried) {
  MemoryRemote server = Server();
  server.DropAt(Op::kMakeDir, "/w/asset/B");
  int opened = 0;
  Release release = Site(tmp_);
  const std::string out = RunWith(release, "/w/", Decoder(), [&] {
    if (opened++ > 0) return Connection{nullptr, ConnectFailure{FatalCause::kConnectFtp, "refused"}};
    return Connection{server.Session(), std::nullopt};
  });
  EXPECT_EQ(out, kOpening + kReadLog + kFullHeader +
                     " [update file] /w/index.html (Under Maintenance)\n"
                     " [make    dir] /w/archive/2021\n" +
                     ErrorList({Entry("Make dir", "/w/asset/B", "connection lost"),
                                "Not attempted: 7 remaining operations\n"
                                "   the connection was lost and could not be opened again: refused"}) +
                     Done("site", false));
  EXPECT_EQ(opened, 4);
}

// When the server's log cannot first let go of what the run changes, the run
// changes nothing.
TEST_F(EngineTest, ServerLogThatCannotBeWrittenFirstStopsEveryChange) {
  MemoryRemote server = Server();
  Release v1 = Site(tmp_, "v1");
  Run(server, v1);
  server.AddFile("/w/asset/lost.css", "x");
  Release v2 = Site(tmp_, "v2");
  v2.File("asset/site.css", "css2");
  server.Fail(Op::kWrite, kLogTemp, "552 disk full");
  const auto before = Snapshot(server);

  EXPECT_EQ(Run(server, v2), kOpening + kReadLog + kLogsHeader +
                                 ErrorList({Entry("Upload file", "/w/archive/logrelease.json", "552 disk full"),
                                            "Not attempted: 3 remaining operations\n"
                                            "   the server's log could not take out first what the run changes"}) +
                                 Done("v2", false));
  EXPECT_EQ(Snapshot(server), before);
}

}  // namespace
}  // namespace quill::sync

namespace quill::sync {
namespace {

using quill::testing::MemoryRemote;
using quill::testing::SharedServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Op = MemoryRemote::Op;
using Protocol = MemoryRemote::Protocol;

// A run over several sessions: the server before the run, and the release
// the run publishes. publish puts an earlier release on the server first.
struct ManySessionsCase {
  const char* name;
  std::function<Release(const quill::testing::TempDir&, MemoryRemote&,
                        const std::function<void(const Release&)>& publish)>
      prepare;
};

void PrintTo(const ManySessionsCase& c, std::ostream* out) { *out << c.name; }

class ManySessionsTest : public EngineTest, public ::testing::WithParamInterface<ManySessionsCase> {
 protected:
  // Runs release over up to four sessions of shared.
  std::string RunShared(const Release& release, SharedServer& shared) {
    max_sessions_ = 4;
    std::string shown = RunWith(release, "/w/", Decoder(), [&] { return shared.Connect(); });
    max_sessions_ = 1;
    return shown;
  }
  // The server as the case has it before its run, and the release it publishes.
  Release Prepare(MemoryRemote& server) {
    return GetParam().prepare(tmp_, server, [&](const Release& earlier) { Run(server, earlier); });
  }
};

// Whatever order the requests end in, the screen, the error list and the
// server come out as with one session; removals and directory makes that
// went in the wrong order would show as failures here (the server refuses to
// remove a full directory or to make anything in a missing one).
TEST_P(ManySessionsTest, ShowTheLinesAndLeaveTheServerOfOneSession) {
  MemoryRemote one = Server();
  const Release release = Prepare(one);
  const std::string expected = Run(one, release);
  const std::vector<FailedOperation> expected_errors = summary_.errors;
  const auto expected_server = Snapshot(one);

  int most_at_once = 0;
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    MemoryRemote many = Server();
    const Release again = Prepare(many);
    SharedServer shared(many, seed, std::chrono::microseconds(200));
    EXPECT_EQ(RunShared(again, shared), expected);
    EXPECT_EQ(summary_.errors, expected_errors);
    EXPECT_EQ(Snapshot(many), expected_server);
    EXPECT_THAT(Lies(many), ElementsAre());
    most_at_once = std::max(most_at_once, shared.most_at_once());
  }
  EXPECT_GT(most_at_once, 1) << "the requests never overlapped";
}

// A release with directories three deep and enough files for every session.
Release Deep(const quill::testing::TempDir& tmp, const std::string& name, const std::string& version) {
  Release release(tmp, name);
  release.Dir("archive").Dir("asset").Dir("archive/2021").Dir("asset/a").Dir("asset/a/b").Dir("asset/a/b/c");
  release.File("index.html", "<h1>" + version + "</h1>");
  for (const char* dir : {"archive/2021", "asset/a", "asset/a/b", "asset/a/b/c"}) {
    for (int i = 0; i < 5; ++i) release.File(std::string(dir) + "/f" + std::to_string(i), version + dir);
  }
  return release;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManySessionsTest,
    ::testing::Values(
        ManySessionsCase{"first publication",
                         [](const auto& tmp, MemoryRemote& server, const auto&) {
                           server.AddFile("/w/index.html", "old");
                           return Deep(tmp, "deep", "1");
                         }},
        ManySessionsCase{"removals, new dirs and changed files",
                         [](const auto& tmp, MemoryRemote& server, const auto& publish) {
                           Release v1 = Deep(tmp, "v1", "1");
                           v1.Dir("asset/old").Dir("asset/old/x").Dir("asset/old/x/y");
                           v1.File("asset/old/o1", "o").File("asset/old/x/o2", "o").File("asset/old/x/y/o3", "o");
                           v1.File("asset/gone.css", "g");
                           publish(v1);
                           server.AddFile("/w/asset/a/stray", "s");
                           Release v2 = Deep(tmp, "v2", "2");
                           v2.Dir("asset/n").Dir("asset/n/m").File("asset/n/m/new", "n").File("asset/n/new", "n");
                           return v2;
                         }},
        ManySessionsCase{"failed removals, makes and files",
                         [](const auto& tmp, MemoryRemote& server, const auto& publish) {
                           Release v1 = Deep(tmp, "f1", "1");
                           v1.Dir("asset/old").File("asset/old/o1", "o").File("asset/old/o2", "o");
                           publish(v1);
                           server.Fail(Op::kRemoveFile, "/w/asset/old/o1");
                           server.Fail(Op::kMakeDir, "/w/asset/n");
                           server.Fail(Op::kTransfer, "/w/asset/a/f3" + std::string(kUploadSuffix), "552 disk full");
                           Release v2 = Deep(tmp, "f2", "2");
                           v2.Dir("asset/n").Dir("asset/n/m").File("asset/n/m/new", "n").File("asset/n/new", "n");
                           v2.Entry("asset/a/missing.css", "md5-x");
                           return v2;
                         }}));

// Sessions the server refuses are done without: the others do their share.
TEST_F(EngineTest, RefusedExtraSessionsAreDoneWithout) {
  MemoryRemote one = Server();
  const Release release = Deep(tmp_, "deep", "1");
  const std::string expected = Run(one, release);

  for (int allowed : {1, 2}) {
    SCOPED_TRACE(std::to_string(allowed) + " sessions allowed");
    MemoryRemote server = Server();
    SharedServer shared(server, 7, std::chrono::microseconds(100));
    shared.RefuseAfter(allowed);
    max_sessions_ = 8;
    EXPECT_EQ(RunWith(release, "/w/", Decoder(), [&] { return shared.Connect(); }), expected);
    EXPECT_EQ(shared.opened(), allowed);
    EXPECT_EQ(Snapshot(server), Snapshot(one));
  }
}

// Sessions open only while one more saves more waiting than its handshake
// costs: none when handshakes cost more than the work, several when the
// work is long; a run that changes nothing opens none when handshakes cost.
TEST_F(EngineTest, ExtraSessionsOpenOnlyWhenTheyPay) {
  using std::chrono::milliseconds;
  const Release release = Deep(tmp_, "deep", "1");  // 4 directories and 21 files to send
  MemoryRemote one = Server();
  const std::string expected = Run(one, release);
  struct Case {
    milliseconds handshake;
    milliseconds operation;
    std::size_t allowed;
    int opened;
  };
  const Case cases[] = {
      {milliseconds(10'000), milliseconds(1), 8, 1},
      {milliseconds(1), milliseconds(1'000), 4, 4},
      {milliseconds(1), milliseconds(1'000), 8, 8},
      // 25 operations of 10 ms, handshakes of 100 ms: a fourth session would
      // end the work no sooner.
      {milliseconds(100), milliseconds(10), 8, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.handshake.count()) + " ms handshakes, " + std::to_string(c.operation.count()) +
                 " ms operations, " + std::to_string(c.allowed) + " allowed");
    MemoryRemote fresh = Server();
    SharedServer shared(fresh, 1, std::chrono::microseconds(0));
    max_sessions_ = c.allowed;
    costs_ = {c.handshake, c.operation};
    EXPECT_EQ(RunWith(release, "/w/", Decoder(), [&] { return shared.Connect(); }), expected);
    EXPECT_EQ(shared.opened(), c.opened);

    SharedServer again(fresh, 1, std::chrono::microseconds(0));
    costs_ = {milliseconds(100), milliseconds(1)};
    RunWith(release, "/w/", Decoder(), [&] { return again.Connect(); });
    EXPECT_EQ(again.opened(), 1) << "no change";
  }

  // Over a slow link the survey's sessions log in as soon as the run knows
  // it has directories to list, though its tree (one directory below the
  // other) never gives a level of more than one, which alone opens none:
  // its listings of 80 ms pay for one more login of 200 ms.
  MemoryRemote published = Server();
  Run(published, release);
  SharedServer slow(published, 1, std::chrono::microseconds(0));
  max_sessions_ = 8;
  costs_ = {milliseconds(200), milliseconds(80)};
  EXPECT_EQ(RunWith(release, "/w/", Decoder(), [&] { return slow.Connect(); }), Run(published, release));
  EXPECT_EQ(slow.opened(), 2);
}

// Where the transport shares its connection, the extra sessions are lanes
// on it: no further connection is opened, even where a handshake would not
// pay, and screen and server end as with one session.
TEST_F(EngineTest, ExtraSessionsAreLanesWhereTheTransportHasThem) {
  using std::chrono::milliseconds;
  const Release release = Deep(tmp_, "deep", "1");
  MemoryRemote one = Server();
  const std::string expected = Run(one, release);
  for (std::size_t allowed : {64u, 4u, 1u}) {
    SCOPED_TRACE(std::to_string(allowed) + " allowed");
    MemoryRemote server = Server();
    SharedServer shared(server, 3, std::chrono::microseconds(100));
    shared.OfferLanes();
    // As a run sets both from the profile; handshakes that never pay.
    max_sessions_ = std::min<std::size_t>(allowed, 16);
    max_lanes_ = allowed;
    costs_ = {milliseconds(10'000), milliseconds(1)};
    EXPECT_EQ(RunWith(release, "/w/", Decoder(), [&] { return shared.Connect(); }), expected);
    EXPECT_EQ(shared.opened(), 1);
    // The lanes the pool took, and the one they are made from.
    EXPECT_LE(static_cast<std::size_t>(shared.lanes_opened()), allowed);
    if (allowed > 1) {
      EXPECT_GE(shared.lanes_opened(), 2);
    }
    EXPECT_EQ(Snapshot(server), Snapshot(one));
  }
}

// While a session has an operation to come, it is told what that operation
// asks first, and the hint is right: with one session, and with several
// that hold their next operation while more are ready than sessions free.
TEST_F(EngineTest, SessionsAreToldTheFirstRequestOfTheirNextOperation) {
  using std::chrono::milliseconds;
  const Release release = Deep(tmp_, "deep", "1");  // 4 directories and 21 files to send
  MemoryRemote one = Server();
  const std::string expected = Run(one, release);
  for (std::size_t sessions : {1u, 3u}) {
    SCOPED_TRACE(std::to_string(sessions) + " sessions");
    MemoryRemote server = Server();
    SharedServer shared(server, 5, std::chrono::microseconds(200));
    max_sessions_ = sessions;
    costs_ = {milliseconds(1), milliseconds(1'000)};
    EXPECT_EQ(RunWith(release, "/w/", Decoder(), [&] { return shared.Connect(); }), expected);
    EXPECT_GE(shared.hints_kept(), 5);
    EXPECT_EQ(shared.hints_missed(), 0);
    EXPECT_EQ(Snapshot(server), Snapshot(one));
  }
}

// A lost connection is lost for every lane on it; they come back together
// on one new connection, not on one each, and the run goes on as if nothing
// had happened.
TEST_F(EngineTest, LanesComeBackOnOneNewConnectionAfterADrop) {
  using std::chrono::milliseconds;
  const Release release = Deep(tmp_, "deep", "1");
  MemoryRemote one = Server();
  const std::string expected = Run(one, release);

  MemoryRemote server = Server();
  server.DropAt(Op::kTransfer, "/w/asset/a/b/f2" + std::string(kUploadSuffix));
  SharedServer shared(server, 5, std::chrono::microseconds(100));
  shared.OfferLanes();
  max_sessions_ = 8;
  max_lanes_ = 8;
  costs_ = {milliseconds(10'000), milliseconds(1)};
  EXPECT_EQ(RunWith(release, "/w/", Decoder(), [&] { return shared.Connect(); }), expected);
  EXPECT_GE(shared.lanes_opened(), 4) << "the lanes at work before and after the drop";
  // The run's first connection, its own session's new one, the lanes' new one.
  EXPECT_LE(shared.opened(), 3);
  EXPECT_EQ(Snapshot(server), Snapshot(one));
}

TEST(AnotherSessionPaysTest, WhenTheWaitingSavedPassesTheHandshake) {
  using std::chrono::milliseconds;
  struct Case {
    milliseconds handshake;
    milliseconds operation;
    std::size_t waiting;
    std::size_t sessions;
    bool pays;
  };
  const Case cases[] = {
      // Loopback: logins of 100 ms are work, operations take 1 ms. A session
      // must save more than its login.
      {milliseconds(100), milliseconds(1), 400, 1, true},   // 400 ms of work against 3 x 100 ms
      {milliseconds(100), milliseconds(1), 400, 2, false},  // against 8 x 100 ms
      {milliseconds(100), milliseconds(1), 20, 1, false},   // a small change waits for no login
      // 20 ms round trips: a login of 10 round trips is waiting, 50 listings
      // of 4 round trips take 4 s. A session pays while it ends them sooner.
      {milliseconds(200), milliseconds(80), 50, 1, true},
      {milliseconds(200), milliseconds(80), 50, 19, true},   // 4 s against 19 x 200 ms
      {milliseconds(200), milliseconds(80), 50, 20, false},  // against 20 x 200 ms
      {milliseconds(1000), milliseconds(80), 50, 3, true},   // a slow login is still mostly waiting
      {milliseconds(200), milliseconds(80), 0, 1, false},    // nothing waits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnotherSessionPays(c.handshake, c.operation, c.waiting, c.sessions), c.pays)
        << c.handshake.count() << " ms handshake, " << c.waiting << " x " << c.operation.count() << " ms, "
        << c.sessions << " sessions";
  }
}

// Once the server is gone for good, nothing more starts: every planned
// operation either ended (its line or its entry) or is counted as not
// attempted, and the log tells the truth.
TEST_F(EngineTest, ServerGoneForGoodUnderManySessionsAccountsForEveryOperation) {
  const Release release = Deep(tmp_, "deep", "1");
  const std::size_t planned = 4 + 21 + 1;  // directories, files, the log
  for (int at : {12, 20, 30, 45}) {
    SCOPED_TRACE("gone after " + std::to_string(at) + " requests");
    MemoryRemote server = Server();
    SharedServer shared(server, static_cast<unsigned>(at), std::chrono::microseconds(200));
    server.GoDownAfter(at);
    max_sessions_ = 4;
    const std::string shown = RunWith(release, "/w/", Decoder(), [&] { return shared.Connect(); });
    std::size_t accounted = summary_.made_dirs + summary_.uploaded_files;
    ASSERT_FALSE(summary_.errors.empty()) << shown;
    const FailedOperation& last = summary_.errors.back();
    ASSERT_EQ(last.step, FailedStep::kNotAttempted) << shown;
    accounted += last.count;
    for (std::size_t i = 0; i + 1 < summary_.errors.size(); ++i) {
      // The maintenance page's entry is no planned operation of these.
      if (summary_.errors[i].step != FailedStep::kCreateMaintenanceFile) ++accounted;
    }
    EXPECT_EQ(accounted, planned) << shown;
    server.ComeBack();
    EXPECT_THAT(Lies(server), ElementsAre());
  }
}

}  // namespace
}  // namespace quill::sync

namespace quill::sync {
namespace {

// However many sessions a profile allows, fewer than 10 are being opened at
// one time: sshd (MaxStartups) drops connections beyond 10 that have not
// logged in yet.
TEST_F(EngineTest, ExtraSessionsOpenAFewAtATime) {
  quill::testing::TempDir tmp;
  Release release(tmp, "wide");
  release.Dir("archive").Dir("asset");
  for (int i = 0; i < 80; ++i) release.File("asset/f" + std::to_string(i), "x");
  MemoryRemote server = Server();
  quill::testing::SharedServer shared(server, 3, std::chrono::microseconds(50));
  std::mutex mutex;
  int opening = 0;
  int most_opening = 0;
  max_sessions_ = 16;
  RunWith(release, "/w/", Decoder(), [&] {
    {
      std::lock_guard lock(mutex);
      most_opening = std::max(most_opening, ++opening);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Connection connection = shared.Connect();
    std::lock_guard lock(mutex);
    --opening;
    return connection;
  });
  EXPECT_EQ(summary_.uploaded_files, 81u);
  EXPECT_LT(most_opening, 10);
  EXPECT_GT(most_opening, 1);
}

// --- a check of the server itself (--verify) ---------------------------------

std::string Md5Of(const std::string& content) {
  Md5 md5;
  md5.Update(content);
  return *md5.HexDigest();
}

// Files beside the trees and in a directory tree of their own, each with the
// MD5 of its content, as release logs give it.
Release CheckedSite(const quill::testing::TempDir& tmp, const std::string& name = "site",
                    const std::map<std::string, std::string>& changed = {}) {
  Release release(tmp, name);
  release.Dir("archive").Dir("asset").Dir("archive/2021").Dir("asset/img").Dir("docs").Dir("docs/api");
  std::map<std::string, std::string> files = {{"index.html", "<h1>site</h1>"}, {"about.html", "about"},
                                              {"archive/2021/a.html", "a1"},   {"asset/img/x.png", "png"},
                                              {"asset/site.css", "css"},       {"docs/api/ref.html", "ref"}};
  for (const auto& [path, content] : changed) files[path] = content;
  for (const auto& [path, content] : files) release.FileWithDigest(path, content, Md5Of(content));
  return release;
}

// Behind the log's back: a file removed, one cut short, one changed without
// changing its size, a stray file in asset, a directory beside the trees
// gone with its file, and a page beside the index rewritten.
void Tamper(MemoryRemote& server) {
  ASSERT_TRUE(server.RemoveFile("/w/asset/site.css").ok());
  server.AddFile("/w/archive/2021/a.html", "a");
  server.AddFile("/w/asset/img/x.png", "PNG");
  server.AddFile("/w/asset/stray.txt", "s");
  ASSERT_TRUE(server.RemoveFile("/w/docs/api/ref.html").ok());
  ASSERT_TRUE(server.RemoveDir("/w/docs/api").ok());
  server.AddFile("/w/about.html", "hacked!");
}

const std::string kRepairedBySize =
    " [make    dir] /w/docs/api\n"
    " [update file] /w/about.html\n"
    " [update file] /w/archive/2021/a.html\n"
    " [upload file] /w/asset/site.css\n"
    " [upload file] /w/docs/api/ref.html\n";

TEST_P(EngineProtocolTest, VerifyRepairsWhatShowsInASizeAndContentTheRest) {
  MemoryRemote server = Server(GetParam());
  Release release = CheckedSite(tmp_);
  Run(server, release);
  Tamper(server);

  verify_ = VerifyMode::kSize;
  EXPECT_EQ(Run(server, release), kOpening + " [remove file] /w/asset/stray.txt\n" + kReadLog + kCheckHeader +
                                      kRepairedBySize + Done("site", true));
  EXPECT_EQ(std::tie(summary_.verified_files, summary_.differed_files), std::make_tuple(6u, 4u));
  EXPECT_THAT(summary_.digest_methods, ElementsAre());
  EXPECT_THAT(Lies(server), ElementsAre("asset/img/x.png")) << "the same size passes a check of sizes";
  EXPECT_EQ(server.Content("/w/archive/logrelease.json"), release.Bytes());

  verify_ = VerifyMode::kContent;
  EXPECT_EQ(Run(server, release),
            kOpening + kReadLog + kCheckHeader + " [update file] /w/asset/img/x.png\n" + Done("site", true));
  EXPECT_EQ(std::tie(summary_.verified_files, summary_.differed_files), std::make_tuple(6u, 1u));
  EXPECT_THAT(summary_.digest_methods, ElementsAre(DigestMethod::kReadBack));
  EXPECT_EQ(server.Content("/w/asset/img/x.png"), "png");

  EXPECT_EQ(Run(server, release), kOpening + kReadLog + kCheckHeader + Done("site", true));
  EXPECT_EQ(std::tie(summary_.verified_files, summary_.differed_files), std::make_tuple(6u, 0u));
  EXPECT_FALSE(summary_.changes_server());
  EXPECT_THAT(Lies(server), ElementsAre());
}

// Where the server has nothing to repair, a check costs the listings of the
// release's directories beside the trees and of the web root, one each, and
// saves sending what a check pass sends for want of knowing it is there.
TEST_P(EngineProtocolTest, VerifyWithoutDriftCostsOneListingPerOtherDirectory) {
  MemoryRemote server = Server(GetParam());
  Release release = CheckedSite(tmp_);
  Run(server, release);
  server.ClearRequests();
  EXPECT_EQ(Run(server, release), kOpening + kReadLog + kCheckHeader +
                                      " [make    dir] /w/docs\n"
                                      " [make    dir] /w/docs/api\n"
                                      " [upload file] /w/about.html\n"
                                      " [upload file] /w/docs/api/ref.html\n" +
                                      Done("site", true));
  std::multiset<std::string> plain(server.requests().begin(), server.requests().end());
  server.ClearRequests();

  verify_ = VerifyMode::kSize;
  EXPECT_EQ(Run(server, release), kOpening + kReadLog + kCheckHeader + Done("site", true));
  std::vector<std::string> beyond;
  for (const std::string& request : server.requests()) {
    if (auto it = plain.find(request); it != plain.end()) {
      plain.erase(it);
    } else {
      beyond.push_back(request);
    }
  }
  const std::string s = GetParam() == Protocol::kFtp ? "/" : "";
  EXPECT_THAT(beyond, UnorderedElementsAreArray({"List /w" + s, "List /w/docs" + s, "List /w/docs/api" + s}));
}

TEST_F(EngineTest, VerifyChecksOnlyWhatTheServersLogVouchesFor) {
  MemoryRemote server = Server(Protocol::kFtp);
  Run(server, CheckedSite(tmp_, "v1"));
  ASSERT_TRUE(server.RemoveFile("/w/asset/site.css").ok());
  server.AddFile("/w/asset/img/x.png", "a png that the next release replaces");
  Release v2 = CheckedSite(tmp_, "v2", {{"asset/img/x.png", "png2"}, {"asset/new.css", "n"}});

  verify_ = VerifyMode::kSize;
  EXPECT_EQ(Run(server, v2), kOpening + kReadLog + kLogsHeader +
                                 " [update file] /w/asset/img/x.png\n"
                                 " [upload file] /w/asset/new.css\n"
                                 " [upload file] /w/asset/site.css\n"
                                 " [update file] /w/archive/logrelease.json\n" +
                                 Done("v2", true));
  EXPECT_EQ(std::tie(summary_.verified_files, summary_.differed_files), std::make_tuple(5u, 1u));

  // Without a log on the server, everything goes anyway: nothing to check.
  MemoryRemote empty = Server(Protocol::kFtp);
  Run(empty, v2);
  EXPECT_TRUE(summary_.verified);
  EXPECT_EQ(std::tie(summary_.verified_files, summary_.differed_files), std::make_tuple(0u, 0u));
}

// A repaired file leaves the server's log before it is sent, as every file
// the run touches: a failed repair never leaves the log vouching for it.
TEST_F(EngineTest, ARepairThatFailsLeavesTheServersLogTruthful) {
  MemoryRemote server = Server(Protocol::kSftp);
  Release release = CheckedSite(tmp_);
  Run(server, release);
  server.AddFile("/w/archive/2021/a.html", "a");
  server.Fail(Op::kTransfer, "/w/archive/2021/a.html" + std::string(kUploadSuffix));

  verify_ = VerifyMode::kSize;
  EXPECT_THAT(Run(server, release),
              HasSubstr(ErrorList({Entry("Upload file", "/w/archive/2021/a.html", "permission denied"),
                                   PartialLog("/w/archive/logrelease.json")})));
  EXPECT_THAT(Lies(server), ElementsAre());
  EXPECT_THAT(server.Content("/w/archive/logrelease.json"), Optional(Not(HasSubstr("archive/2021/a.html"))));
}

// Wherever a repairing run stops, the server's log tells the truth, and one
// more run brings the server to the release.
TEST_P(EngineProtocolTest, VerifyLeavesTheServersLogTruthfulWhereverItStops) {
  Release release = CheckedSite(tmp_);
  verify_ = VerifyMode::kContent;
  bool stopped = true;
  for (int at = 0; stopped && at < 200; ++at) {
    SCOPED_TRACE("stopped before request " + std::to_string(at));
    MemoryRemote server = Server(GetParam());
    Run(server, release);
    Tamper(server);
    const std::vector<std::string> tampered = Lies(server);
    server.GoDownAfter(at);
    RunWith(release, "/w/", Decoder(), Reaching(server));
    stopped = server.down();
    EXPECT_THAT(Lies(server), IsSubsetOf(tampered));
    server.ComeBack();
    const std::string shown = RunWith(release, "/w/", Decoder(), Reaching(server));
    EXPECT_THAT(summary_.errors, ElementsAre()) << shown;
    EXPECT_THAT(Lies(server), ElementsAre());
    EXPECT_EQ(server.Content("/w/asset/img/x.png"), "png");
    EXPECT_FALSE(server.Content("/w/asset/stray.txt").has_value());
  }
  EXPECT_FALSE(stopped) << "the run never got to its end";
}

TEST_F(EngineTest, VerifyShowsTheDriftInADryRunAndChangesNothing) {
  MemoryRemote server = Server(Protocol::kFtp);
  Release release = CheckedSite(tmp_);
  Run(server, release);
  Tamper(server);
  const std::vector<std::string> tampered = server.Tree("/w");
  auto dry = [&] { return Connection{std::make_unique<DryRunRemote>(server.Session()), std::nullopt}; };

  verify_ = VerifyMode::kSize;
  EXPECT_EQ(RunWith(release, "/w/", Decoder(), dry), kOpening + " [remove file] /w/asset/stray.txt\n" + kReadLog +
                                                         kCheckHeader + kRepairedBySize + Done("site", true));
  EXPECT_TRUE(summary_.changes_server());
  EXPECT_EQ(server.Tree("/w"), tampered);

  Run(server, release);
  RunWith(release, "/w/", Decoder(), dry);
  EXPECT_FALSE(summary_.changes_server());
}

// The server's own digest command spares reading each file back.
TEST_F(EngineTest, VerifyAsksForTheServersDigestWhereItOffersOne) {
  MemoryRemote server = Server(Protocol::kFtp);
  Release release = CheckedSite(tmp_);
  Run(server, release);
  server.AddFile("/w/asset/img/x.png", "PNG");
  server.OfferDigest(DigestMethod::kFtpXmd5);
  server.ClearRequests();

  verify_ = VerifyMode::kContent;
  EXPECT_EQ(Run(server, release),
            kOpening + kReadLog + kCheckHeader + " [update file] /w/asset/img/x.png\n" + Done("site", true));
  EXPECT_THAT(summary_.digest_methods, ElementsAre(DigestMethod::kFtpXmd5));
  EXPECT_THAT(server.requests(), Contains("Digest /w/asset/img/x.png"));
  EXPECT_THAT(server.requests(), Not(Contains("Read /w/asset/img/x.png")));
}

// The login directory is listed as ".", so that a check finds what an
// empty web root holds (the survey's lookup of the index cannot).
TEST_F(EngineTest, VerifyFindsWhatAnEmptyWebRootHolds) {
  for (Protocol protocol : {Protocol::kSftp, Protocol::kFtp}) {
    MemoryRemote server(protocol, "/home/u");
    Release release = CheckedSite(tmp_);
    Run(server, release, "");
    server.AddFile("/home/u/about.html", "ABOUT US");

    verify_ = VerifyMode::kSize;
    EXPECT_EQ(Run(server, release, ""),
              kOpening + kReadLog + kCheckHeader + " [update file] about.html\n" + Done("site", true));
    EXPECT_EQ(std::tie(summary_.verified_files, summary_.differed_files), std::make_tuple(6u, 1u));
    verify_ = VerifyMode::kOff;
  }
}

// A directory that cannot be listed is no missing directory: what the
// release has in it is asked about file by file.
TEST_F(EngineTest, VerifyAsksFileByFileInADirectoryThatCannotBeListed) {
  MemoryRemote server = Server(Protocol::kSftp);
  Release release = CheckedSite(tmp_);
  Run(server, release);
  server.Fail(Op::kList, "/w/docs/api");
  server.AddFile("/w/docs/api/ref.html", "REF!");
  server.ClearRequests();

  verify_ = VerifyMode::kSize;
  EXPECT_EQ(Run(server, release),
            kOpening + kReadLog + kCheckHeader + " [update file] /w/docs/api/ref.html\n" + Done("site", true));
  EXPECT_THAT(server.requests(), Contains("SizeOf /w/docs/api/ref.html"));
}

}  // namespace
}  // namespace quill::sync
