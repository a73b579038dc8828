#include "sync/engine.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>

#include "console/screen.h"
#include "local/path_text.h"
#include "base/outside_text.h"
#include "local/platform.h"
#include "sync/guarded_remote.h"
#include "sync/lane_source.h"
#include "sync/limits.h"
#include "sync/pooled_walk.h"
#include "sync/remote_path.h"
#include "sync/server_log.h"

namespace quill::sync {

namespace {

constexpr std::string_view kArchiveDir = "archive";
constexpr std::string_view kAssetDir = "asset";
constexpr std::string_view kLogFile = "logrelease.json";
constexpr std::string_view kUnderMaintenance = "UNDER MAINTENANCE<br>The website will be back soon";

// The web root in the form in which a walk gives its paths: doubled "/" and
// "." segments gone, ".." taken back with the segment before it, ending in
// "/" (empty for the login directory). Written any other way, no path found
// on the server would match the release's, and every run would remove files
// that the release still holds.
std::string WalkFormOfWebRoot(const std::string& dir) {
  if (dir.empty()) return dir;
  std::string clean = CleanPath(dir);
  if (clean == ".") return "";
  if (clean == "/") return clean;
  return clean + "/";
}

// A survey that passed one of the bounds on what a server may list.
std::string ErrorRemoteSurvey(std::string_view tree) {
  return "Error: the remote '" + std::string(tree) + "' tree cannot be surveyed\n";
}

// The server's log that could be opened but not read whole.
std::string ErrorReadRemoteLog(std::string_view file) {
  return "Error: failed to read the remote " + std::string(file) + " file\n";
}

// Only SFTP creates the remote file as a request of its own, so only there
// can a send fail before its transfer.
std::string_view FailureLabel(const UploadFailure& failure) {
  return failure.stage == UploadFailure::Stage::kCreate ? "Create remote file" : "Upload file";
}

}  // namespace

Engine::Engine(RunInputs inputs, LogDecoder decode_server_log, Pause pause)
    : in_(std::move(inputs)), decode_server_log_(std::move(decode_server_log)), pause_(std::move(pause)) {}

std::string Engine::WebRoot(std::string_view path) const {
  std::string out = web_root_dir_;
  out.append(path);
  return out;
}

RunFailure Engine::Fail(RunFailure failure) {
  report_->Fatal(failure);
  return failure;
}

RunFailure Engine::CloseAndFail(RunFailure failure) {
  // Sessions still logging in are waited for, lanes end before the
  // connection they share.
  pool_.reset();
  (void)remote_->Close();
  return Fail(std::move(failure));
}

Result<RunSummary, RunFailure> Engine::Run(const Connector& connector, RunReport& report) {
  report_ = &report;
  // The sessions open new connections with the run's own copy of the
  // connector, and whatever way the run ends, they end before it returns:
  // none may still be logging in, on its own thread, with what the caller
  // has let go of by then.
  connect_ = connector;
  const Connector& connect = connect_;
  struct SessionsEnd {
    Engine& engine;
    ~SessionsEnd() {
      engine.pool_.reset();
      engine.remote_.reset();
    }
  } sessions_end{*this};
  report.Connecting();

  web_root_dir_ = WalkFormOfWebRoot(in_.profile.remote_directory);
  root_index_path_ = WebRoot("index.html");
  remote_log_path_ = WebRoot(kArchiveDir) + "/" + std::string(kLogFile);

  const PoolClock::time_point connecting = PoolClock::now();
  Connection connection = connect();
  SessionCosts costs = in_.assumed_costs;
  if (!costs.handshake) {
    costs.handshake = PoolClock::now() - connecting;
    if (in_.time_asking_user) *costs.handshake -= std::min(*costs.handshake, in_.time_asking_user());
  }
  if (connection.failure) {
    return Fail({connection.failure->message, MaskSecret(connection.failure->error, in_.profile.password)});
  }
  if (!connection.remote) return Fail({screen::ErrorConnection("data", in_.profile_file), "no session"});
  remote_ = Kept(std::move(connection.remote), connect);
  run_thread_ = std::this_thread::get_id();
  // More sessions open only while one more pays; a dry run keeps to its own.
  // Where the transport shares its connection they are lanes on it: no
  // handshake to weigh, so one opens whenever an operation waits. They come
  // from a lane made here, on the run's thread; a lost connection is opened
  // again once for all of them.
  std::unique_ptr<Remote> lane_source = in_.max_lanes > 1 ? remote_->OpenLane() : nullptr;
  std::size_t max_extra = in_.max_sessions > 1 ? in_.max_sessions - 1 : 0;
  ExtraSessionOpener open_extra = [this, &connect]() -> std::unique_ptr<ReconnectingRemote> {
    Connection more = connect();
    if (!more.remote) return nullptr;
    return Kept(std::move(more.remote), connect);
  };
  lanes_ = lane_source != nullptr;
  if (lanes_) {
    max_extra = in_.max_lanes > 1 ? in_.max_lanes - 1 : 0;
    costs.handshake = PoolClock::duration::zero();
    auto lanes =
        std::make_shared<LaneSource>(std::move(lane_source), [this, &connect] { return ConnectGuarded(connect); });
    open_extra = [this, lanes]() -> std::unique_ptr<ReconnectingRemote> {
      auto generation = std::make_shared<std::size_t>(0);
      Connection lane = lanes->OpenLane(*generation, false);
      if (!lane.remote) return nullptr;
      return std::make_unique<ReconnectingRemote>(
          std::move(lane.remote), [lanes, generation] { return lanes->OpenLane(*generation, true); }, pause_);
    };
  }
  pool_ = std::make_unique<SessionPool>(*remote_, max_extra, std::move(open_extra), costs);

  report.CheckingRemoteData();
  LoadLocalLog();
  // The survey lists about as many directories as the release has: over a
  // slow link the sessions for them log in while the run's own session
  // looks at the first ones. A listing waits for two round trips (the
  // passive reply, then the data connection and the transfer); where the
  // login did not measure one, the root index lookup is the measure.
  if (connection.round_trip) pool_->Foresee(local_log_dirs_.size(), 2 * *connection.round_trip);
  const PoolClock::time_point looking = PoolClock::now();
  LoadRemoteIndex();
  if (!connection.round_trip) pool_->Foresee(local_log_dirs_.size(), PoolClock::now() - looking);
  if (std::optional<RunFailure> failed = LoadRemoteWalks()) return CloseAndFail(*failed);

  // The server's log is read before anything changes: keeping it true needs
  // what it claims. Its line stays where the run reports reading it.
  Result<LogState, RunFailure> log_state = LoadRemoteLog();
  if (!log_state) {
    report.ReadingServerLog(kLogFile);
    return CloseAndFail(log_state.error());
  }
  if (in_.verify != VerifyMode::kOff) CheckServer();
  Plan(*log_state);
  if (in_.verify != VerifyMode::kOff) PlanRepairs();
  WriteAhead();
  CleanRemoteLost();

  report.ReadingServerLog(kLogFile);
  static constexpr SyncKind kKinds[] = {SyncKind::kFull, SyncKind::kIncremental, SyncKind::kCheck};
  summary_.kind = kKinds[static_cast<int>(*log_state)];
  report.Synchronising(summary_.kind, kLogFile);
  Synchronize(*log_state);
  const std::optional<std::string> pool_stopped = pool_->stopped();
  if (pool_stopped && !halted_) halted_ = pool_stopped;
  // Lanes end before the connection they share.
  if (lanes_) pool_.reset();
  FinishLog(*log_state);

  if (not_attempted_ > 0) {
    summary_.errors.push_back(screen::NotAttempted(not_attempted_, Stopped().value_or("")));
    report.Failed(summary_.errors.back());
  }
  if (!summary_.errors.empty()) report.ErrorList(summary_.errors);
  // Sessions of their own say goodbye while the run's session does: one
  // round trip, not two.
  std::thread extra_sessions_leave([pool = std::move(pool_)]() mutable { pool.reset(); });
  const Status closed = remote_->Close();
  extra_sessions_leave.join();
  if (!closed.ok()) {
    report.ClosingFailed(closed.error());
    // The earlier entries are on screen already; the closing failure is what counts now.
    summary_.errors = {"."};
  }
  report.Finished(local::LastElement(in_.profile.local_release_path), summary_);
  return summary_;
}

std::unique_ptr<ReconnectingRemote> Engine::Kept(std::unique_ptr<Remote> session, const Connector& connect) const {
  // Whatever the transport, the run acts only inside the web root's trees,
  // and no server words carry the password to the screen.
  return KeptGuarded(std::make_unique<GuardedRemote>(std::move(session), web_root_dir_, in_.profile.password), connect);
}

std::unique_ptr<ReconnectingRemote> Engine::KeptGuarded(std::unique_ptr<Remote> guarded,
                                                        const Connector& connect) const {
  // A dropped connection is opened again the same way, checks included.
  return std::make_unique<ReconnectingRemote>(
      std::move(guarded), [this, &connect] { return ConnectGuarded(connect); }, pause_);
}

Connection Engine::ConnectGuarded(const Connector& connect) const {
  Connection again = connect();
  if (again.remote) {
    again.remote = std::make_unique<GuardedRemote>(std::move(again.remote), web_root_dir_, in_.profile.password);
  }
  // A refused reconnect's words go into the error list: no password in them.
  if (again.failure) again.failure->error = MaskSecret(again.failure->error, in_.profile.password);
  return again;
}

void Engine::RunOperations(std::vector<PlannedOperation> batch) {
  if (Stopped()) {
    for (PlannedOperation& operation : batch) operation.not_attempted();
    return;
  }
  pool_->Run(std::move(batch), [this] { ForwardSentBytes(); });
}

void Engine::CountSent(std::size_t bytes) {
  if (std::this_thread::get_id() == run_thread_) {
    report_->SentBytes(bytes);
  } else {
    unreported_sent_bytes_ += bytes;
  }
}

void Engine::ForwardSentBytes() {
  if (!sending_reported_) return;
  if (std::uint64_t bytes = unreported_sent_bytes_.exchange(0); bytes > 0) report_->SentBytes(bytes);
}

void Engine::AddLogEntries(const ReleaseLog& log, PathSet& dirs, PathSet& files, DigestTable& digests) const {
  for (const LogEntry& entry : log) {
    if (entry.path == kArchiveDir || entry.path == kAssetDir) continue;
    std::string key = WebRoot(entry.path);
    if (entry.md5.empty()) {
      dirs.insert(std::move(key));
    } else {
      files.insert(key);
      digests[std::move(key)] = entry.md5;
    }
  }
}

void Engine::LoadLocalLog() { AddLogEntries(in_.local_log, local_log_dirs_, local_log_files_, local_log_files_hash_); }

void Engine::LoadRemoteIndex() {
  if (remote_->FindRootIndex(root_index_path_)) remote_files_.insert(root_index_path_);
}

std::optional<RunFailure> Engine::LoadRemoteWalks() {
  static constexpr std::string_view kTrees[] = {kArchiveDir, kAssetDir};
  std::vector<std::string> starts;
  for (std::string_view tree : kTrees) starts.push_back(WebRoot(tree));
  // Both trees are made sure of and listed over the sessions at once, level
  // by level, and the server's log is read among the listings.
  std::vector<PlannedOperation> alongside;
  PlannedOperation read_log;
  read_log.run = [this](Remote& session) -> Applier {
    auto read = std::make_shared<Result<std::optional<std::string>>>(
        session.ReadWholeFile(remote_log_path_, RemoteLogLimit(in_.log_bytes.size())));
    return [this, read] { server_log_read_ = std::move(*read); };
  };
  read_log.not_attempted = [] {};  // read when it is needed
  alongside.push_back(std::move(read_log));
  if (in_.verify != VerifyMode::kOff) {
    for (PlannedOperation& listing : CheckListings()) alongside.push_back(std::move(listing));
  }
  PooledSurvey survey(*pool_, *remote_, starts, std::move(alongside));
  for (std::size_t i = 0; i < starts.size(); ++i) {
    // A tree start made now is new, hence empty.
    if (survey.made(i)) continue;
    const std::string& start = starts[i];
    Status walked = survey.Walk(i, [&](const RemoteEntry& entry) {
      if (entry.kind == EntryKind::kDirectory) {
        if (entry.path != start) remote_dirs_.insert(entry.path);
        return;
      }
      if (entry.path == remote_log_path_) return;
      if (!entry.path.empty() && entry.path.front() == '.') return;
      remote_files_.insert(entry.path);
      if (in_.verify != VerifyMode::kOff) NoteSurveyed(entry);
    });
    if (!walked) return RunFailure{ErrorRemoteSurvey(kTrees[i]), walked.error()};
  }
  return std::nullopt;
}

Result<Engine::LogState, RunFailure> Engine::LoadRemoteLog() {
  Result<std::optional<std::string>> read =
      server_log_read_ ? std::move(*server_log_read_)
                       : remote_->ReadWholeFile(remote_log_path_, RemoteLogLimit(in_.log_bytes.size()));
  // A log cut short is not the server's log: deciding from it, or reading it
  // as JSON, would act on something the server does not hold.
  if (!read.ok()) return RunFailure{ErrorReadRemoteLog(kLogFile), read.error()};
  if (!read->has_value()) return LogState::kMissing;
  const std::string& content = **read;
  if (content == in_.log_bytes) {
    old_log_ = in_.local_log;
    return LogState::kIdentical;
  }
  Result<ReleaseLog> decoded = decode_server_log_(content);
  if (!decoded.ok()) return RunFailure{screen::ErrorJsonSys("Unmarshal(remote)", kLogFile), decoded.error()};
  old_log_ = std::move(decoded).value();
  return LogState::kChanged;
}

void Engine::Plan(LogState state) {
  for (const std::string& path : remote_files_) {
    if (!local_log_files_.contains(path)) lost_files_.push_back(path);
  }
  std::sort(lost_files_.begin(), lost_files_.end());
  // A lost directory leaves the survey's set as it is listed, whatever
  // becomes of its removal.
  for (auto it = remote_dirs_.begin(); it != remote_dirs_.end();) {
    if (local_log_dirs_.contains(*it)) {
      ++it;
    } else {
      lost_dirs_.push_back(*it);
      it = remote_dirs_.erase(it);
    }
  }
  // Descending byte order puts every directory after the directories below it.
  std::sort(lost_dirs_.begin(), lost_dirs_.end(), std::greater<>());

  PlanSynchronisation(state);
  for (const auto* paths : {&lost_files_, &lost_dirs_, &dirs_to_make_}) touched_.insert(paths->begin(), paths->end());
  for (const auto& [path, update] : files_to_send_) touched_.insert(path);
  // The log itself is replaced by the run, so it never vouches for itself.
  touched_.insert(remote_log_path_);
}

void Engine::PlanSynchronisation(LogState state) {
  PathSet present_dirs = remote_dirs_;
  if (state == LogState::kChanged) {
    // What the server's log lists counts as present on the server.
    PathSet old_files;
    DigestTable old_digests;
    present_dirs.clear();
    AddLogEntries(old_log_, present_dirs, old_files, old_digests);
    for (const auto& [path, digest] : local_log_files_hash_) {
      if (!old_files.contains(path)) {
        files_to_send_[path] = false;
      } else if (old_digests[path] != digest) {
        files_to_send_[path] = true;
      }
    }
  } else {
    for (const std::string& path : local_log_files_) {
      if (state == LogState::kMissing || !remote_files_.contains(path)) files_to_send_[path] = false;
    }
  }
  for (const std::string& path : local_log_dirs_) {
    if (!present_dirs.contains(path)) dirs_to_make_.push_back(path);
  }
  std::sort(dirs_to_make_.begin(), dirs_to_make_.end());
}

void Engine::WriteAhead() {
  ReleaseLog kept;
  for (const LogEntry& entry : old_log_) {
    if (!touched_.contains(WebRoot(entry.path))) kept.push_back(entry);
  }
  if (kept.size() == old_log_.size()) return;  // nothing it lists is touched
  if (!MayTry()) return;
  if (Status written = WriteFileSafely(*remote_, remote_log_path_, EncodeServerLog(kept)); !written) {
    AddError("Upload file", remote_log_path_, written.error());
    halted_ = "the server's log could not take out first what the run changes";
    return;
  }
  wrote_ahead_ = true;
  // The log went up under the temporary name that a killed run may have
  // left: that leftover is gone with it, and not to be removed again.
  std::erase(lost_files_, UploadTempPath(remote_log_path_));
}

std::optional<std::string> Engine::Stopped() const {
  if (halted_) return halted_;
  if (pool_) {
    if (std::optional<std::string> stopped = pool_->stopped()) return stopped;
  }
  return remote_->given_up();
}

bool Engine::MayTry() {
  if (!Stopped()) return true;
  ++not_attempted_;
  return false;
}

void Engine::AddError(std::string_view label, const std::string& path, const std::string& error) {
  summary_.errors.push_back(screen::ListErr(label, path, error));
  report_->Failed(summary_.errors.back());
}

PlannedOperation Engine::DoListOperation(const std::string& path, const DoListRequest& request) {
  PlannedOperation operation;
  operation.run = [this, path, request](Remote& session) -> Applier {
    Status done = (session.*request.send)(path);
    // A directory that is there already (made by an earlier run that did not
    // finish, or by a try whose answer the connection lost) is what the
    // release needs: it counts as made. Only the server can say which it is:
    // the name may be taken by a file.
    const bool there = !done.ok() && request.makes && session.HasDirectory(path);
    return [this, path, request, done = std::move(done), there] { ApplyDone(path, request, done, there); };
  };
  operation.not_attempted = [this] { ++not_attempted_; };
  return operation;
}

void Engine::ApplyDone(const std::string& path, const DoListRequest& request, const Status& done, bool there) {
  if (done.ok() || there) {
    if (request.makes) confirmed_.insert(path);
    ++(summary_.*request.count);
    (report_->*request.report)(path);
    return;
  }
  AddError(request.label, path, done.error());
  if (request.makes) ++transfer_failures_;
}

namespace {

// The directories above path, nearest first, as far as the path names them.
std::vector<std::string_view> Ancestors(std::string_view path) {
  std::vector<std::string_view> out;
  for (std::size_t cut = path.rfind('/'); cut != std::string_view::npos && cut > 0; cut = path.rfind('/', cut - 1)) {
    out.push_back(path.substr(0, cut));
  }
  return out;
}

}  // namespace

void Engine::CleanRemoteLost() {
  const DoListRequest remove_file{&Remote::RemoveFile, "Remove file", &RunReport::RemovedFile,
                                  &RunSummary::removed_files, false};
  const DoListRequest remove_dir{&Remote::RemoveDir, "Remove dir", &RunReport::RemovedDir, &RunSummary::removed_dirs,
                                 false};
  std::vector<PlannedOperation> batch;
  batch.reserve(lost_files_.size() + lost_dirs_.size());
  for (const std::string& path : lost_files_) batch.push_back(DoListOperation(path, remove_file));
  std::unordered_map<std::string_view, std::size_t> dir_index;
  for (const std::string& path : lost_dirs_) {
    dir_index.emplace(path, batch.size());
    batch.push_back(DoListOperation(path, remove_dir));
  }
  // A directory goes once everything removed below it has gone: the deepest
  // first order puts every such removal before it.
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const std::string& path = i < lost_files_.size() ? lost_files_[i] : lost_dirs_[i - lost_files_.size()];
    for (std::string_view above : Ancestors(path)) {
      if (auto it = dir_index.find(above); it != dir_index.end()) batch[it->second].after.push_back(i);
    }
  }
  RunOperations(std::move(batch));
}

void Engine::Synchronize(LogState state) {
  if (state == LogState::kMissing) MakeUnderMaintenance();
  const DoListRequest make_dir{&Remote::MakeDir, "Make dir", &RunReport::MadeDir, &RunSummary::made_dirs, true};
  const std::vector<std::string> paths = SortFilesToSync(files_to_send_);
  std::vector<PlannedOperation> batch;
  batch.reserve(dirs_to_make_.size() + 1 + paths.size());
  std::unordered_map<std::string_view, std::size_t> dir_index;
  // A directory or file waits for the nearest directory above it that the
  // run makes; byte order puts that directory first.
  auto after_its_directory = [&](const std::string& path) {
    std::vector<std::size_t> after;
    for (std::string_view above : Ancestors(path)) {
      if (auto it = dir_index.find(above); it != dir_index.end()) {
        after.push_back(it->second);
        break;
      }
    }
    return after;
  };
  for (const std::string& path : dirs_to_make_) {
    PlannedOperation operation = DoListOperation(path, make_dir);
    operation.after = after_its_directory(path);
    dir_index.emplace(path, batch.size());
    batch.push_back(std::move(operation));
  }
  // The files' total is told once every directory's line is out.
  Applier sending = [this, &paths] {
    ReportSending(paths);
    sending_reported_ = true;
  };
  batch.push_back({{}, [sending](Remote&) { return sending; }, sending});
  for (const std::string& path : paths) {
    PlannedOperation operation = UploadOperation(path, files_to_send_[path]);
    operation.after = after_its_directory(path);
    batch.push_back(std::move(operation));
  }
  RunOperations(std::move(batch));
}

std::vector<std::string> Engine::SortFilesToSync(const std::map<std::string, bool>& files) {
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const auto& [path, update] : files) paths.push_back(path);
  std::sort(paths.begin(), paths.end());
  return paths;
}

void Engine::AddTransferFailure(std::string_view label, const std::string& path, const std::string& error) {
  AddError(label, path, error);
  ++transfer_failures_;
}

std::string Engine::LocalRelativePath(const std::string& remote_path) const {
  std::string path = remote_path.starts_with(web_root_dir_) ? remote_path.substr(web_root_dir_.size()) : remote_path;
  std::replace(path.begin(), path.end(), '/', local::PathSeparator());
  return path;
}

void Engine::ReportSending(const std::vector<std::string>& remote_paths) {
  std::uint64_t bytes = 0;
  for (const std::string& path : remote_paths) {
    Result<platform::EntryInfo> info = platform::LinkStatus(
        platform::PathFromText(local::JoinClean({in_.profile.local_release_path, LocalRelativePath(path)})));
    if (info && info->size > 0) bytes += static_cast<std::uint64_t>(info->size);
  }
  report_->Sending(remote_paths.size(), bytes);
}

Result<LocalFile> Engine::OpenReleaseFile(const std::string& remote_path) const {
  return LocalFile::Open(local::JoinClean({in_.profile.local_release_path, LocalRelativePath(remote_path)}));
}

std::optional<LocalFile> Engine::OpenLocalFile(const std::string& remote_path) {
  Result<LocalFile> file = OpenReleaseFile(remote_path);
  if (!file.ok()) {
    AddTransferFailure("Open local file", LocalRelativePath(remote_path), file.error());
    return std::nullopt;
  }
  return std::move(file).value();
}

PlannedOperation Engine::UploadOperation(const std::string& remote_path, bool update) {
  PlannedOperation operation;
  operation.run = [this, remote_path, update](Remote& session) -> Applier {
    Result<LocalFile> file = OpenReleaseFile(remote_path);
    if (!file.ok()) {
      return [this, remote_path, error = file.error()] {
        AddTransferFailure("Open local file", LocalRelativePath(remote_path), error);
      };
    }
    file->set_read_observer([this](std::size_t bytes) { CountSent(bytes); });
    std::optional<UploadFailure> failure = SendFileSafely(session, remote_path, *file);
    return [this, remote_path, update, failure = std::move(failure), size = file->size()] {
      if (failure) {
        AddTransferFailure(FailureLabel(*failure), remote_path, failure->error);
        return;
      }
      confirmed_.insert(remote_path);
      ++summary_.uploaded_files;
      if (size > 0) summary_.bytes_sent += static_cast<std::uint64_t>(size);
      report_->Uploaded(remote_path, update);
    };
  };
  operation.not_attempted = [this] {
    ++not_attempted_;
    ++transfer_failures_;
  };
  return operation;
}

ReleaseLog Engine::LogOfWhatTheServerHolds() const {
  ReleaseLog log;
  std::unordered_set<std::string> listed;
  for (const LogEntry& entry : old_log_) {
    std::string key = WebRoot(entry.path);
    if (touched_.contains(key)) continue;
    listed.insert(std::move(key));
    log.push_back(entry);
  }
  for (const LogEntry& entry : in_.local_log) {
    std::string key = WebRoot(entry.path);
    // A directory the survey found and kept is there as the release has it.
    const bool holds = confirmed_.contains(key) || (entry.md5.empty() && remote_dirs_.contains(key));
    if (holds && key != remote_log_path_ && listed.insert(std::move(key)).second) log.push_back(entry);
  }
  return log;
}

void Engine::FinishLog(LogState state) {
  if (transfer_failures_ == 0 && !Stopped()) {
    // A check pass leaves the identical log alone, unless the run took
    // entries out of it first.
    if (state != LogState::kIdentical)
      UploadLog(state == LogState::kChanged, true);
    else if (wrote_ahead_)
      UploadLog(false, false);
    return;
  }
  if (!MayTry()) return;
  Status written = WriteFileSafely(*remote_, remote_log_path_, EncodeServerLog(LogOfWhatTheServerHolds()));
  AddError("Upload file", remote_log_path_, written ? std::string(kLogOfWhatArrived) : written.error());
}

void Engine::UploadLog(bool update, bool shown) {
  if (!MayTry()) return;
  std::optional<LocalFile> local_file = OpenLocalFile(remote_log_path_);
  if (!local_file) return;
  if (std::optional<UploadFailure> failure = SendFileSafely(*remote_, remote_log_path_, *local_file)) {
    AddError(FailureLabel(*failure), remote_log_path_, failure->error);
    return;
  }
  if (!shown) return;
  ++summary_.uploaded_files;
  if (local_file->size() > 0) summary_.bytes_sent += static_cast<std::uint64_t>(local_file->size());
  report_->Uploaded(remote_log_path_, update);
}

void Engine::MakeUnderMaintenance() {
  if (!MayTry()) return;
  Status written = WriteFileSafely(*remote_, root_index_path_, kUnderMaintenance);
  if (!written.ok()) {
    AddError("Create maintenance file", root_index_path_, written.error());
    return;
  }
  report_->MaintenancePage(root_index_path_);
}

}  // namespace quill::sync
