/*
 * Builds a table of release-log edge cases and runs each one against an EdgeServer.
 * RunReleaseEdgeCase writes a release directory, its log and a profile into a temporary directory,
 * then loads them through TryLoadAll. A refused case only checks the load failure. An accepted
 * case plants any leftover temporary files on the server and publishes through Publish, which
 * drives sync::Engine and records changes in RecordingReport. ExpectPublished then reads the
 * server back, and a second Publish must be a check that changes nothing but files outside the
 * surveyed trees.
 */
#include "testing/release_edges.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <set>
#include <utility>
#include <variant>

#include "local/platform.h"
#include "profile/load.h"
#include "profile/log_path_safety.h"
#include "sync/engine.h"
#include "sync/server_log.h"
#include "testing/testing.h"

namespace quill::testing {

namespace {

namespace fs = std::filesystem;

// Appends part times times; zero times gives an empty string.
std::string Repeated(std::string_view part, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

// A name of exactly bytes bytes.
std::string NameOf(std::size_t bytes) { return Repeated("n", bytes - 4) + ".css"; }

// The content is derived from the fingerprint, so ExpectPublished can rebuild the expected text
// from the log alone; md5 "a1" gives "content a1\n".
std::string ContentOf(const LogEntry& entry) { return "content " + entry.md5 + "\n"; }

// What a run did, in order, to show when a case fails.
class RecordingReport : public sync::RunReport {
 public:
  // Each event goes on its own indented line, ready to append to a failure message.
  std::string Events() const {
    std::string out;
    for (const std::string& event : events_) out += "\n  " + event;
    return out;
  }

  // Progress callbacks record nothing; only changes made on the server and failures are kept.
  void Connecting() override {}
  void CheckingRemoteData() override {}
  void ReadingServerLog(std::string_view) override {}
  void Synchronising(sync::SyncKind, std::string_view) override {}
  void RemovedFile(std::string_view path) override { Add("remove file ", path); }
  void RemovedDir(std::string_view path) override { Add("remove dir ", path); }
  void MadeDir(std::string_view path) override { Add("make dir ", path); }
  void Uploaded(std::string_view path, bool) override { Add("upload ", path); }
  void MaintenancePage(std::string_view path) override { Add("maintenance ", path); }
  void Failed(const sync::FailedOperation& failed) override { Add("failed ", failed.path + ": " + failed.error); }
  void ErrorList(const std::vector<sync::FailedOperation>&) override {}
  void ClosingFailed(std::string_view error) override { Add("closing failed ", error); }
  void Finished(std::string_view, const sync::RunSummary&) override {}
  void Fatal(const sync::RunFailure& failure) override { Add("fatal ", failure.detail.value_or(failure.subject)); }

 private:
  void Add(std::string_view what, std::string_view text) { events_.push_back(std::string(what) + std::string(text)); }
  std::vector<std::string> events_;
};

// Parent directories are made first so entries in nested paths can be written; an existing file is
// truncated.
void WriteLocal(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Directory entries carry an empty "md5f", which is how the loader and ExpectPublished tell them
// from files.
std::string LogText(const ReleaseLog& log) {
  nlohmann::json entries = nlohmann::json::array();
  for (const LogEntry& entry : log) entries.push_back({{"path", entry.path}, {"md5f", entry.md5}});
  return entries.dump(1, '\t');
}

// Both session and lane limits come from the server. On a run that stops, the failure is recorded
// and a default summary is returned, so callers' checks on it fail rather than crash.
sync::RunSummary Publish(const LoadedRelease& release, EdgeServer& server, const char* which) {
  sync::RunInputs inputs;
  inputs.profile_file = "p.json";
  inputs.profile = release.profile;
  inputs.local_log = release.log;
  inputs.log_bytes = release.log_bytes;
  inputs.max_sessions = server.MaxSessions();
  inputs.max_lanes = server.MaxSessions();
  // The callback given milliseconds does nothing, so no time passes for any wait the engine asks
  // of it.
  sync::Engine engine(std::move(inputs), sync::DecodeServerLog, [](std::chrono::milliseconds) {});
  RecordingReport report;
  auto outcome = engine.Run([&server] { return server.Connect(); }, report);
  if (!outcome.ok()) {
    ADD_FAILURE() << which << " run stopped: " << outcome.error().detail.value_or("") << report.Events();
    return {};
  }
  EXPECT_TRUE(outcome->errors.empty()) << which << " run failed:" << report.Events();
  return *outcome;
}

// Every file of the log holds its content on the server, and no temporary
// file is left in any directory the release has.
void ExpectPublished(const ReleaseLog& log, EdgeServer& server) {
  // Opens its own session, separate from the runs, to read back what they left.
  sync::Connection connection = server.Connect();
  ASSERT_TRUE(connection.remote) << connection.failure->error;
  sync::Remote& remote = *connection.remote;
  const std::string root = server.WebRoot();
  // WebRoot ends in "/", so dropping the last character names the root directory itself; log
  // directories are added below it.
  std::set<std::string> dirs = {root.substr(0, root.size() - 1)};
  for (const LogEntry& entry : log) {
    // An empty fingerprint marks a directory, so it is listed for leftovers instead of read.
    if (entry.md5.empty()) {
      dirs.insert(root + entry.path);
    } else {
      Result<std::string> read = ReadAll(remote, root + entry.path);
      EXPECT_EQ(read ? *read : "error: " + read.error(), ContentOf(entry)) << entry.path;
    }
  }
  for (const std::string& dir : dirs) {
    sync::Listing listing = remote.ListDirectory(dir);
    // An unlistable directory stops the check here, since its leftovers could not be seen.
    ASSERT_TRUE(listing.ok() && listing->has_value()) << dir;
    for (const sync::RemoteEntry& found : **listing)
      EXPECT_FALSE(found.path.ends_with(sync::kUploadSuffix)) << found.path;
  }
  (void)remote.Close();
}

}  // namespace

// The table is built once, on the first call, and shared by every later caller.
const std::vector<ReleaseEdgeCase>& ReleaseEdgeCases() {
  // 127 letters of two bytes each: 254 bytes, the longest such name.
  const std::string accents = Repeated("\xC3\xA9", 127);
  static const std::vector<ReleaseEdgeCase> cases = {
      // A temporary name of 255 bytes still has the old form.
      {"NameOf242Bytes", {{"asset/" + NameOf(242), "a1"}}, {}, std::nullopt},
      {"NameOf243Bytes", {{"asset/" + NameOf(243), "a2"}}, {}, std::nullopt},
      {"NameOf254BytesBeyondAscii", {{"asset/" + accents, "a3"}}, {}, std::nullopt},
      {"NameOf255Bytes", {{"asset/" + NameOf(255), "a4"}}, {}, std::nullopt},
      // Beside the trees nothing is surveyed: the file sent again goes up
      // under the leftover's very name and takes it into place.
      {"LongNamedLeftoverBesideTheTreesIsTakenIntoPlace", {{NameOf(250), "p1"}}, {NameOf(250)}, std::nullopt},
      // In a surveyed tree a leftover of either form is a lost file.
      {"LeftoversOfBothFormsInATreeAreRemoved",
       {{"asset/keep.css", "k1"}},
       {"asset/gone.css", "asset/" + NameOf(250)},
       std::nullopt},
      {"IdenticalRepeatsCollapse",
       {{"asset/img", ""}, {"asset/img/a.png", "i1"}, {"asset/img", ""}, {"asset/img/a.png", "i1"}},
       {},
       std::nullopt},
      {"APathWithTwoFingerprintsIsRefused",
       {{"asset/a.css", "f1"}, {"asset/b.css", "f2"}, {"asset/a.css", "f3"}},
       {},
       "asset/a.css"},
      {"APathAsAFileAndADirectoryIsRefused", {{"asset/x", "f1"}, {"asset/x", ""}}, {}, "asset/x"},
      {"ABackslashInANameIsRefused", {{"asset/a\\b.css", "f1"}}, {}, "asset/a\\b.css"},
  };
  return cases;
}

void RunReleaseEdgeCase(const ReleaseEdgeCase& edge_case, EdgeServer& server) {
  TempDir tmp;
  const fs::path release_dir = tmp.path() / "release";
  // Every case starts with the archive and asset trees and index.html, with the case's entries
  // appended after them.
  ReleaseLog log = {{"archive", ""}, {"asset", ""}, {"index.html", "i0"}};
  log.insert(log.end(), edge_case.entries.begin(), edge_case.entries.end());
  fs::create_directories(release_dir / "archive");
  // Refused cases write no content files, since loading must fail on the log before any file
  // matters.
  if (!edge_case.refused) {
    for (const LogEntry& entry : log) {
      if (!entry.md5.empty()) WriteLocal(release_dir / platform::PathFromText(entry.path), ContentOf(entry));
    }
  }
  // The log goes in archive, made above so the write has its parent even for refused cases.
  WriteLocal(release_dir / "archive" / "logrelease.json", LogText(log));
  const nlohmann::json profile = {{"LocalReleasePath", platform::PathText(release_dir)},
                                  {"ConnectionType", "SFTP"},
                                  {"Host", "h"},
                                  {"Port", 22},
                                  {"Username", "u"},
                                  {"Password", "p"},
                                  {"RemotetDirectory", server.WebRoot()}};
  WriteLocal(tmp.path() / "p.json", profile.dump());

  // The callback returns no value for any string it is given.
  auto loaded = TryLoadAll(tmp.path() / "p.json", [](std::string_view) { return std::optional<std::string>(); });
  if (edge_case.refused) {
    ASSERT_TRUE(std::holds_alternative<LoadFailure>(loaded));
    const LoadFailure& failure = std::get<LoadFailure>(loaded);
    // The refusal must name the log file and the exact entry, for example "asset/x" when one path
    // is both a file and a directory.
    EXPECT_EQ(failure.kind, LoadFailureKind::kUnsafeReleaseLogPath);
    EXPECT_EQ(failure.file, "logrelease.json");
    EXPECT_EQ(failure.value, *edge_case.refused);
    return;
  }
  if (const LoadFailure* failure = std::get_if<LoadFailure>(&loaded))
    FAIL() << "refused: " << QuotedForScreen(failure->value);
  const LoadedRelease& release = std::get<LoadedRelease>(loaded);
  // Each entry once, in the log's order.
  std::set<std::pair<std::string, std::string>> kept;
  // Emplace fails on a repeated path and fingerprint pair, so the loaded log holds each entry
  // once; in IdenticalRepeatsCollapse the second "asset/img" would fail here.
  for (const LogEntry& entry : release.log) EXPECT_TRUE(kept.emplace(entry.path, entry.md5).second) << entry.path;
  // Each input entry must survive loading, so collapsing drops repeats only.
  for (const LogEntry& entry : log) EXPECT_TRUE(kept.contains({entry.path, entry.md5})) << entry.path;

  if (!edge_case.leftovers.empty()) {
    sync::Connection connection = server.Connect();
    ASSERT_TRUE(connection.remote) << connection.failure->error;
    const std::string root = server.WebRoot();
    for (const std::string& leftover : edge_case.leftovers) {
      const std::string target = root + leftover;
      // The parent directory is made for leftovers inside a tree; its result is ignored since it
      // may already exist.
      if (leftover.find('/') != std::string::npos)
        (void)connection.remote->MakeDir(target.substr(0, target.rfind('/')));
      // The leftover takes the name the engine itself would use for a partial upload of target.
      Status left = connection.remote->WriteFile(sync::UploadTempPath(target), "half");
      ASSERT_TRUE(left.ok()) << left.error();
    }
    (void)connection.remote->Close();
  }

  // The first run must survey everything.
  sync::RunSummary first = Publish(release, server, "first");
  EXPECT_EQ(first.kind, sync::SyncKind::kFull);
  ExpectPublished(log, server);
  // Nothing is left to do, but for the files beside the surveyed trees,
  // which a run never finds and always sends.
  std::size_t beside_trees = 0;
  // Counts files outside index.html, archive and asset; in
  // LongNamedLeftoverBesideTheTreesIsTakenIntoPlace the 250-byte root file makes this 1, and every
  // other case gives 0.
  for (const LogEntry& entry : release.log) {
    if (!entry.md5.empty() && entry.path != "index.html" && !entry.path.starts_with("archive/") &&
        !entry.path.starts_with("asset/")) {
      ++beside_trees;
    }
  }
  // The second run must only check, removing and making nothing.
  sync::RunSummary again = Publish(release, server, "second");
  EXPECT_EQ(again.kind, sync::SyncKind::kCheck);
  EXPECT_EQ(again.removed_files + again.removed_dirs + again.made_dirs, 0u);
  // Only those files beside the trees are sent again, each once.
  EXPECT_EQ(again.uploaded_files, beside_trees);
}

}  // namespace quill::testing
