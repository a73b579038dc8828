// One synchronisation run of a release with a web server: connect, survey the
// server, remove what the release no longer holds, send what is missing or
// changed, then report. The engine works only through the Remote interface
// and tells what happens through a RunReport; it never prints, waits or ends
// the process.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "profile/records.h"
#include "sync/remote.h"
#include "sync/run_report.h"

namespace quill::sync {

// What the start-up dialogue hands over to a run.
struct RunInputs {
  std::string profile_file;  // the profile's file name, quoted in fatal messages
  Profile profile;           // the chosen profile
  ReleaseLog local_log;      // the entries of the local release log
  std::string log_bytes;     // the local release log file's raw bytes
};

// Opens the session; called after the run's opening lines are reported.
using Connector = std::function<Connection()>;

// Turns the bytes of the server's copy of the release log into entries that
// are safe to use as paths, or gives the error text to show.
using LogDecoder = std::function<Result<ReleaseLog>(const std::string& bytes)>;

// The server's log is first written under this suffix and then put in place,
// so that a broken transfer never leaves a cut-off log behind.
inline constexpr std::string_view kLogTempSuffix = ".upload";

// Error text of the log held back after failed transfers.
inline constexpr std::string_view kLogKeptBack =
    "release log kept back, so that the next run sends the failed files again";

class Engine {
 public:
  Engine(RunInputs inputs, LogDecoder decode_server_log);

  // Runs the whole synchronisation, reporting each step to report. The
  // session is closed on every path out.
  Result<RunSummary, RunFailure> Run(const Connector& connect, RunReport& report);

  // The paths of a path -> flag table in ascending byte order.
  static std::vector<std::string> SortFilesToSync(const std::map<std::string, bool>& files);

 private:
  using PathSet = std::unordered_set<std::string>;
  using DigestTable = std::unordered_map<std::string, std::string>;
  enum class LogState { kMissing, kChanged, kIdentical };

  std::string WebRoot(std::string_view path) const;
  // Turns log entries into remote paths: directories, files and their digests.
  void AddLogEntries(const ReleaseLog& log, PathSet& dirs, PathSet& files, DigestTable& digests) const;
  void LoadLocalLog();
  void LoadRemoteIndex();
  Status LoadRemoteWalk(std::string_view tree);
  void CleanRemoteLost();
  Result<LogState, RunFailure> LoadRemoteLog();
  void SynchronizeWalk(bool missing_log);
  void SynchronizeLogs();
  void MakeDirs(const PathSet& wanted, const PathSet& present);
  void UploadFile(const std::string& remote_path, bool update);
  void UploadLog(bool update);
  void MakeUnderMaintenance();
  // Reports failure as the end of the run and returns it.
  RunFailure Fail(RunFailure failure);
  RunFailure CloseAndFail(RunFailure failure);

  // Opens the local file that belongs to remote_path; on failure records the
  // error and returns nothing.
  std::optional<LocalFile> OpenLocalFile(const std::string& remote_path);
  void AddError(std::string_view label, const std::string& path, const std::string& error);
  // Records a failed transfer: the entry, and that the log must be held back.
  void AddTransferFailure(std::string_view label, const std::string& path, const std::string& error);

  // One kind of request over a list of paths: how it is sent, its error
  // label, how its success is reported and counted, and whether its failure
  // holds the log back.
  struct DoListRequest {
    Status (Remote::*send)(const std::string&);
    std::string_view label;
    void (RunReport::*report)(std::string_view);
    std::size_t RunSummary::*count;
    bool holds_log_back;
  };
  // Sends request for each path of do_list_ in its order, with the report of
  // its success or its error entry, then empties the list.
  void ApplyDoList(const DoListRequest& request);

  // Run inputs.
  RunInputs in_;
  LogDecoder decode_server_log_;
  RunReport* report_ = nullptr;

  // Derived remote paths.
  std::string web_root_dir_;
  std::string root_index_path_;
  std::string remote_log_path_;

  // Release state.
  PathSet local_log_dirs_;
  PathSet local_log_files_;
  DigestTable local_log_files_hash_;
  PathSet remote_dirs_;
  PathSet remote_files_;
  ReleaseLog remote_log_;
  std::vector<std::string> do_list_;
  RunSummary summary_;
  // Failed directory makes and file transfers of this synchronisation.
  std::size_t transfer_failures_ = 0;

  std::unique_ptr<Remote> remote_;
};

}  // namespace quill::sync
