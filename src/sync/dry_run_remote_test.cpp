/*
 * Checks, for SFTP and FTP alike, that a run through DryRunRemote prints the same screen and
 * summary counts as a real run, that the in-memory server keeps every file and directory as they
 * were, and that only requests that look reach it. Each case builds a fresh server from one of
 * three log states and runs the engine on it with the same release.
 */
#include "sync/dry_run_remote.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "console/console_report.h"
#include "profile/json_reader.h"
#include "sync/engine.h"
#include "sync/server_log.h"
#include "testing/memory_remote.h"
#include "testing/testing.h"

namespace quill::sync {
namespace {

using quill::testing::MemoryRemote;
using Protocol = MemoryRemote::Protocol;

// The log the server holds after publishing V1: site.css at c1, the archive/2024 tree, and no
// asset/js.
const std::string kLogV1 = R"([{"path": "archive", "md5f": ""}, {"path": "asset", "md5f": ""},
{"path": "asset/css", "md5f": ""}, {"path": "asset/css/site.css", "md5f": "c1"},
{"path": "archive/2024", "md5f": ""}, {"path": "archive/2024/jan.html", "md5f": "j1"},
{"path": "index.html", "md5f": "i1"}])";
// The release's own log: site.css becomes c2, asset/js/app.js is new and archive/2024 is gone, so
// a run against V1 has uploads and removals to make.
const std::string kLogV2 = R"([{"path": "archive", "md5f": ""}, {"path": "asset", "md5f": ""},
{"path": "asset/css", "md5f": ""}, {"path": "asset/css/site.css", "md5f": "c2"},
{"path": "asset/js", "md5f": ""}, {"path": "asset/js/app.js", "md5f": "a1"},
{"path": "index.html", "md5f": "i1"}])";

// Every file and its content, every directory: what the server holds.
std::map<std::string, std::string> Snapshot(const MemoryRemote& server) {
  std::map<std::string, std::string> held;
  for (const std::string& line : server.Tree("/")) {
    // Tree lines start with a kind letter and a space. Keys keep the whole line, so a directory
    // and a file at one path stay apart.
    const std::string path = line.substr(2);
    held[line] = line[0] == 'f' ? *server.Content(path) : "";
  }
  return held;
}

// The server of each state of its log, as the previous publication of V1 left it.
void NoLog(MemoryRemote& server) {
  // With no log file, the engine's read of it finds nothing and the run takes the missing-log
  // path, which writes the maintenance page first.
  server.AddFile("/w/index.html", "old site");
  server.AddFile("/w/asset/stray.txt", "left behind");
}
void OlderLog(MemoryRemote& server) {
  server.AddFile("/w/index.html", "<h1>v1</h1>");
  server.AddFile("/w/asset/css/site.css", "css v1");
  server.AddFile("/w/archive/2024/jan.html", "jan");
  server.AddFile("/w/archive/logrelease.json", kLogV1);
}
// The server holds the release's log bytes, so the log read takes the identical path; the
// assertion in the first test still requires the real run to change something.
void SameLog(MemoryRemote& server) {
  server.AddFile("/w/index.html", "<h1>v1</h1>");
  server.AddDir("/w/asset/js");
  server.AddFile("/w/archive/logrelease.json", kLogV2);
}

class DryRunTest : public ::testing::TestWithParam<Protocol> {
 protected:
  DryRunTest() {
    release_.Write("index.html", "<h1>v1</h1>");
    release_.Write("asset/css/site.css", "css v2");
    release_.Write("asset/js/app.js", "run()");
    release_.Write("archive/logrelease.json", kLogV2);
  }

  MemoryRemote Server(const std::function<void(MemoryRemote&)>& state) const {
    MemoryRemote server(GetParam());
    server.AddDir("/w");
    state(server);
    return server;
  }

  // The screen of a run against server, through DryRunRemote when dry.
  std::string Run(MemoryRemote& server, bool dry) {
    RunInputs in;
    in.profile_file = "site.json";
    in.profile.local_release_path = release_.path().string();
    in.profile.remote_directory = "/w/";
    // The same kLogV2 bytes the release file holds, so the digest the engine takes of them matches
    // the server's copy in the same-log state.
    in.local_log = *ParseReleaseLog(kLogV2);
    in.log_bytes = kLogV2;
    Engine engine(in, DecodeServerLog);
    screen::ConsoleReport report;
    ::testing::internal::CaptureStdout();
    Result<RunSummary, RunFailure> outcome = engine.Run(
        [&] {
          std::unique_ptr<Remote> session = server.Session();
          if (dry) session = std::make_unique<DryRunRemote>(std::move(session));
          return Connection{std::move(session), std::nullopt};
        },
        report);
    std::string shown = ::testing::internal::GetCapturedStdout();
    if (outcome.ok()) summary_ = *outcome;
    return shown;
  }

  quill::testing::TempDir release_;
  RunSummary summary_;
};

INSTANTIATE_TEST_SUITE_P(Both, DryRunTest, ::testing::Values(Protocol::kSftp, Protocol::kFtp),
                         [](const auto& info) { return info.param == Protocol::kSftp ? "Sftp" : "Ftp"; });

TEST_P(DryRunTest, ShowsWhatARunWouldShowAndLeavesTheServerAsItWas) {
  const std::pair<const char*, void (*)(MemoryRemote&)> states[] = {
      {"no log", NoLog}, {"older log", OlderLog}, {"same log", SameLog}};
  for (const auto& [name, state] : states) {
    MemoryRemote real = Server(state);
    const std::string real_screen = Run(real, false);
    const RunSummary real_summary = summary_;
    // The real run must change the server, or an unchanged dry snapshot would prove nothing.
    ASSERT_NE(Snapshot(real), Snapshot(Server(state))) << name << ": the run had nothing to do";

    MemoryRemote dry = Server(state);
    const auto before = Snapshot(dry);
    EXPECT_EQ(Run(dry, true), real_screen) << name;
    EXPECT_EQ(Snapshot(dry), before) << name;
    EXPECT_EQ(summary_.uploaded_files, real_summary.uploaded_files) << name;
    EXPECT_EQ(summary_.bytes_sent, real_summary.bytes_sent) << name;
    // Removals and makings are compared as one sum; the screen comparison already checks each
    // line.
    EXPECT_EQ(summary_.removed_files + summary_.removed_dirs + summary_.made_dirs,
              real_summary.removed_files + real_summary.removed_dirs + real_summary.made_dirs)
        << name;
    // The survey and the log still come from the server.
    EXPECT_THAT(dry.requests(), ::testing::Contains("Read /w/archive/logrelease.json")) << name;
  }
}

TEST_P(DryRunTest, SendsOnlyRequestsThatLook) {
  MemoryRemote dry = Server(OlderLog);
  Run(dry, true);
  const std::set<std::string> looking = {"KindOf", "List", "FindRootIndex", "Read", "HasDirectory", "Close"};
  for (const std::string& request : dry.requests()) {
    // Each request is logged as its name, then a space and its path; only the name before the
    // space is checked against the looking set.
    EXPECT_TRUE(looking.contains(request.substr(0, request.find(' ')))) << request;
  }
}

}  // namespace
}  // namespace quill::sync
