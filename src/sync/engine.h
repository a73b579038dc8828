// One synchronisation run of a release with a web server: connect, survey the
// server, remove what the release no longer holds, send what is missing or
// changed, then report. The engine works only through the Remote interface
// and tells what happens through a RunReport; it never prints, waits or ends
// the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "profile/records.h"
#include "sync/reconnecting_remote.h"
#include "sync/remote.h"
#include "sync/run_report.h"
#include "sync/plan.h"
#include "sync/session_pool.h"
#include "sync/sessions.h"

namespace quill::sync {

// What the start-up dialogue hands over to a run.
struct RunInputs {
  std::string profile_file;  // the profile's file name, quoted in fatal messages
  Profile profile;           // the chosen profile
  ReleaseLog local_log;      // the entries of the local release log
  std::string log_bytes;     // the local release log file's raw bytes, dropped as the run starts
  // Sessions the run may keep with the server at once; more than one only
  // while one more pays (see SessionPool).
  std::size_t max_sessions = 1;
  // The same where the transport shares its connection among sessions
  // (Remote::OpenLane): lanes cost no handshake, so they may be more.
  std::size_t max_lanes = 1;
  // What a handshake and an operation cost, when known in advance (tests);
  // otherwise measured during the run.
  SessionCosts assumed_costs;
  // How long opening a session waited for the user (a key's passphrase)
  // since the last call: no part of what a handshake costs.
  std::function<PoolClock::duration()> time_asking_user;
  // Whether the run also checks what the server holds, beside its log.
  VerifyMode verify = VerifyMode::kOff;
};

// Turns the bytes of the server's copy of the release log into entries that
// are safe to use as paths, or gives the error text to show.
using LogDecoder = std::function<Result<ReleaseLog>(const std::string& bytes)>;

class Engine {
 public:
  // pause waits between attempts to open a new session after the connection
  // dropped.
  Engine(RunInputs inputs, LogDecoder decode_server_log, Pause pause = SleepFor);

  // Runs the whole synchronisation, reporting each step to report. The
  // session is closed on every path out, and every session and thread the
  // run opened has ended when it returns (fatal paths included): connect
  // need not outlive the call.
  Result<RunSummary, RunFailure> Run(const Connector& connect, RunReport& report);

 private:
  std::string WebRoot(std::string_view path) const;
  void LoadLocalLog();
  void LoadRemoteIndex();
  // Surveys the trees archive and asset, and reads the server's log beside
  // them; the first tree that cannot be surveyed ends the run.
  std::optional<RunFailure> LoadRemoteWalks();
  void CleanRemoteLost();
  Result<LogState, RunFailure> LoadRemoteLog();
  // Decides every removal, directory and file of the run, and what of the
  // server's log they touch (see PlanRun).
  void Plan(LogState state);
  // Before the first change to anything the server's log lists, that log
  // becomes the old one minus every entry the run touches. When it cannot be
  // written, nothing may change.
  void WriteAhead();
  void Synchronize(LogState state);
  // Runs a batch over the sessions, results applied in the batch's order.
  void RunOperations(std::vector<PlannedOperation> batch, const FirstRequests& first = {});
  // remote_path views bytes that outlive the batch.
  PlannedOperation UploadOperation(std::string_view remote_path, bool update);
  // Counts bytes read for sending, from any thread; those read on a worker
  // reach the report through ForwardSentBytes.
  void CountSent(std::size_t bytes);
  void ForwardSentBytes();
  // The end of the log's part: the local log when everything arrived, else a
  // log of exactly what the server holds.
  void FinishLog(LogState state);
  void UploadLog(bool update, bool shown);
  // Puts the log of exactly what the server holds in place of the server's,
  // noting why under `why`.
  void WriteLogOfWhatArrived(FailedStep why);
  // Whether the local log's file no longer holds the bytes the run started
  // from; log is back at its start after, unless that fails.
  Result<bool> ChangedSinceStart(LocalFile& log) const;
  void MakeUnderMaintenance();
  // Reports failure as the end of the run and returns it.
  RunFailure Fail(RunFailure failure);
  RunFailure CloseAndFail(RunFailure failure);
  // Whether the next operation may still be tried; counts it when not.
  bool MayTry();
  // Why no further operation is tried, once none is.
  std::optional<std::string> Stopped() const;

  // A check of the server itself (VerifyMode), beside the survey and before
  // the plan: every file the server's log vouches for is compared with the
  // local file, and what is missing or differs is sent again (missing
  // directories made) like any other file the run touches.
  //
  // The release's directories outside the surveyed trees, and the web root:
  // each is listed once, beside the survey's listings.
  struct CheckedDir {
    std::string key;     // the parent part of the paths of what it holds
    std::string listed;  // the directory as it is listed
  };
  std::vector<CheckedDir> CheckedDirs() const;
  std::vector<PlannedOperation> CheckListings();
  void NoteChecked(const std::string& key, const Listing& listing);
  // What the survey's walk passed on of a release file.
  void NoteSurveyed(const RemoteEntry& entry);
  // Compares, asks the server where the listings did not tell, and notes
  // what differs; what is there as the release has it counts as found.
  void CheckServer();
  // What the check found wrong joins the plan.
  void PlanRepairs();

  // Opens the local file that belongs to remote_path.
  Result<LocalFile> OpenReleaseFile(std::string_view remote_path) const;
  // The same, on the run's thread: on failure records the error and returns
  // nothing.
  std::optional<LocalFile> OpenLocalFile(const std::string& remote_path);
  // The release-relative local path of a remote path, with local separators.
  std::string LocalRelativePath(std::string_view remote_path) const;
  // Tells the report how many files and bytes the files send.
  void ReportSending(const std::vector<FileToSend>& files);
  void AddError(FailedStep step, const std::string& path, const std::string& error);
  // Records a failed transfer: the entry, and that the local log cannot go up.
  void AddTransferFailure(FailedStep step, const std::string& path, const std::string& error);

  // One kind of request over a list of paths: how it is sent, its error
  // label, how its success is reported and counted, and whether it makes
  // what the release needs (a directory that is there counts as made).
  struct DoListRequest {
    Status (Remote::*send)(const std::string&);
    FailedStep step;
    void (RunReport::*report)(std::string_view);
    std::size_t RunSummary::*count;
    bool makes;
  };
  // Sends request for path, and reports its success or its error entry;
  // path views one of the plan's paths, which outlive the batch.
  PlannedOperation DoListOperation(std::string_view path, const DoListRequest& request);
  void ApplyDone(std::string_view path, const DoListRequest& request, const Status& done, bool there);

  // Run inputs.
  RunInputs in_;
  LogDecoder decode_server_log_;
  RunReport* report_ = nullptr;

  // Derived remote paths.
  std::string web_root_dir_;
  std::string root_index_path_;
  std::string remote_log_path_;

  // Release state.
  LogPaths local_;     // the release's log
  Surveyed surveyed_;  // what the survey found
  // The server's log before the run, as entries (empty when it had none);
  // the local log itself when the two are the same, not a copy of it.
  ReleaseLog old_log_;
  bool old_log_is_local_ = false;
  const ReleaseLog& OldLog() const { return old_log_is_local_ ? in_.local_log : old_log_; }
  bool server_log_is_local_ = false;  // the server's log read beside the survey is the local one
  // The local log as far as the run keeps it once it starts.
  std::size_t local_log_size_ = 0;
  std::string local_log_digest_;  // SHA-256; empty when none could be taken
  // Whether content is the local log's bytes.
  bool IsLocalLog(std::string_view content) const;
  // The server's log as read beside the survey, when it was.
  std::optional<Result<std::optional<std::string>>> server_log_read_;
  // What the run will do, decided before it does anything.
  RunPlan plan_;
  // The directories and files the server now has as the release has them:
  // views of the plan's paths.
  PathViews confirmed_;
  bool wrote_ahead_ = false;
  std::optional<std::string> halted_;  // why nothing more may change
  std::size_t not_attempted_ = 0;
  RunSummary summary_;
  // Failed directory makes and file transfers of this synchronisation.
  std::size_t transfer_failures_ = 0;

  // The check of the server: the release files the listings showed, with
  // their sizes where shown; the release directories outside the trees they
  // showed; the directories whose listing failed (what they hold is asked
  // for one by one) or never came; and what the check found wrong.
  std::unordered_map<std::string, std::optional<std::uint64_t>> checked_files_;
  PathSet checked_dirs_;
  PathSet listed_dirs_;
  PathSet unlisted_dirs_;
  std::map<std::string, bool> repairs_;  // path -> present (sent as an update)
  std::vector<std::string> missing_dirs_;

  Pause pause_;
  std::unique_ptr<Sessions> sessions_;    // during Run only
  ReconnectingRemote* remote_ = nullptr;  // the run's own session, of sessions_
  std::thread::id run_thread_;
  std::atomic<std::uint64_t> unreported_sent_bytes_{0};
  bool sending_reported_ = false;
};

}  // namespace quill::sync
