#include "sync/engine.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/digest_stream.h"
#include "base/sha256.h"
#include "local/path_text.h"
#include "base/outside_text.h"
#include "local/platform.h"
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

// Only SFTP creates the remote file as a request of its own, so only there
// can a send fail before its transfer.
FailedStep StepOf(const UploadFailure& failure) {
  return failure.stage == UploadFailure::Stage::kCreate ? FailedStep::kCreateRemoteFile : FailedStep::kUploadFile;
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
  sessions_->EndExtras();
  (void)remote_->Close();
  return Fail(std::move(failure));
}

Result<RunSummary, RunFailure> Engine::Run(const Connector& connect, RunReport& report) {
  report_ = &report;
  report.Connecting();

  web_root_dir_ = WalkFormOfWebRoot(in_.profile.remote_directory);
  root_index_path_ = WebRoot("index.html");
  remote_log_path_ = WebRoot(kArchiveDir) + "/" + std::string(kLogFile);
  // The local log's bytes only tell the server's copy apart (its upload reads
  // the file again): their size and digest do that, and a large log is not
  // held through the survey.
  local_log_size_ = in_.log_bytes.size();
  local_log_digest_ = Sha256(in_.log_bytes);
  std::string().swap(in_.log_bytes);

  // Whatever way the run ends, its sessions end with it, before it returns
  // (see Sessions): connect need not outlive the call.
  sessions_ = std::make_unique<Sessions>(connect, web_root_dir_, in_.profile.password, pause_);
  struct SessionsEnd {
    Engine& engine;
    ~SessionsEnd() {
      engine.remote_ = nullptr;
      engine.sessions_.reset();
    }
  } sessions_end{*this};

  const PoolClock::time_point connecting = PoolClock::now();
  Connection connection = sessions_->OpenFirst();
  SessionCosts costs = in_.assumed_costs;
  if (!costs.handshake) {
    costs.handshake = PoolClock::now() - connecting;
    if (in_.time_asking_user) *costs.handshake -= std::min(*costs.handshake, in_.time_asking_user());
  }
  if (connection.failure) return Fail({connection.failure->cause, in_.profile_file, connection.failure->error});
  remote_ = &sessions_->first();
  run_thread_ = std::this_thread::get_id();
  // More sessions open only while one more pays; a dry run keeps to its own.
  SessionPool& pool = sessions_->StartPool(in_.max_sessions, in_.max_lanes, costs);

  report.CheckingRemoteData();
  LoadLocalLog();
  // The survey lists about as many directories as the release has: over a
  // slow link the sessions for them log in while the run's own session
  // looks at the first ones. A listing waits for two round trips (the
  // passive reply, then the data connection and the transfer); where the
  // login did not measure one, the root index lookup is the measure.
  if (connection.round_trip) pool.Foresee(local_.dirs.size(), 2 * *connection.round_trip);
  const PoolClock::time_point looking = PoolClock::now();
  LoadRemoteIndex();
  if (!connection.round_trip) pool.Foresee(local_.dirs.size(), PoolClock::now() - looking);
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
  const std::optional<std::string> pool_stopped = pool.stopped();
  if (pool_stopped && !halted_) halted_ = pool_stopped;
  // Lanes end before the connection they share.
  if (sessions_->lanes()) sessions_->EndExtras();
  FinishLog(*log_state);

  if (not_attempted_ > 0) {
    summary_.errors.push_back({FailedStep::kNotAttempted, "", Stopped().value_or(""), not_attempted_});
    report.Failed(summary_.errors.back());
  }
  if (!summary_.errors.empty()) report.ErrorList(summary_.errors);
  const Status closed = sessions_->CloseAll();
  if (!closed.ok()) {
    report.ClosingFailed(closed.error());
    summary_.closing_failed = true;
  }
  report.Finished(local::LastElement(in_.profile.local_release_path), summary_);
  return summary_;
}

void Engine::RunOperations(std::vector<PlannedOperation> batch, const FirstRequests& first) {
  if (Stopped()) {
    for (PlannedOperation& operation : batch) operation.not_attempted();
    return;
  }
  sessions_->pool()->Run(
      std::move(batch), [this] { ForwardSentBytes(); }, first);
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

void Engine::LoadLocalLog() { local_ = PathsOfLog(in_.local_log, web_root_dir_); }

void Engine::LoadRemoteIndex() {
  if (remote_->FindRootIndex(root_index_path_)) surveyed_.AddFile(root_index_path_, local_.files);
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
        session.ReadWholeFile(remote_log_path_, RemoteLogLimit(local_log_size_)));
    // The local log's bytes again are not held through the survey: only that
    // they are.
    const bool local = read->ok() && read->value() && IsLocalLog(*read->value());
    if (local) **read = std::string();
    return [this, read, local] {
      server_log_read_ = std::move(*read);
      server_log_is_local_ = local;
    };
  };
  read_log.not_attempted = [] {};  // read when it is needed
  alongside.push_back(std::move(read_log));
  if (in_.verify != VerifyMode::kOff) {
    for (PlannedOperation& listing : CheckListings()) alongside.push_back(std::move(listing));
  }
  PooledSurvey survey(*sessions_->pool(), *remote_, starts, std::move(alongside));
  for (std::size_t i = 0; i < starts.size(); ++i) {
    // A tree start made now is new, hence empty.
    if (survey.made(i)) continue;
    const std::string& start = starts[i];
    Status walked = survey.Walk(i, [&](const RemoteEntry& entry) {
      if (entry.kind == EntryKind::kDirectory) {
        if (entry.path != start) surveyed_.dirs.insert(entry.path);
        return;
      }
      if (entry.path == remote_log_path_) return;
      if (!entry.path.empty() && entry.path.front() == '.') return;
      surveyed_.AddFile(entry.path, local_.files);
      if (in_.verify != VerifyMode::kOff) NoteSurveyed(entry);
    });
    if (!walked) return RunFailure{FatalCause::kSurvey, std::string(kTrees[i]), walked.error()};
  }
  return std::nullopt;
}

Result<LogState, RunFailure> Engine::LoadRemoteLog() {
  Result<std::optional<std::string>> read =
      server_log_read_ ? std::move(*server_log_read_)
                       : remote_->ReadWholeFile(remote_log_path_, RemoteLogLimit(local_log_size_));
  // A log cut short is not the server's log: deciding from it, or reading it
  // as JSON, would act on something the server does not hold.
  if (!read.ok()) return RunFailure{FatalCause::kReadServerLog, std::string(kLogFile), read.error()};
  if (!read->has_value()) return LogState::kMissing;
  const std::string& content = **read;
  if (server_log_is_local_ || IsLocalLog(content)) {
    old_log_is_local_ = true;
    return LogState::kIdentical;
  }
  Result<ReleaseLog> decoded = decode_server_log_(content);
  if (!decoded.ok()) return RunFailure{FatalCause::kDecodeServerLog, std::string(kLogFile), decoded.error()};
  old_log_ = std::move(decoded).value();
  return LogState::kChanged;
}

bool Engine::IsLocalLog(std::string_view content) const {
  return !local_log_digest_.empty() && content.size() == local_log_size_ && Sha256(content) == local_log_digest_;
}

void Engine::Plan(LogState state) {
  plan_ = PlanRun(state, local_, surveyed_, OldLog(), web_root_dir_, remote_log_path_);
}

void Engine::WriteAhead() {
  const std::optional<ReleaseLog> kept = LogBeforeChanges(OldLog(), plan_, web_root_dir_);
  if (!kept) return;  // nothing it lists is touched
  if (!MayTry()) return;
  if (Status written = WriteFileSafely(*remote_, remote_log_path_, EncodeServerLog(*kept)); !written) {
    AddError(FailedStep::kUploadFile, remote_log_path_, written.error());
    halted_ = "the server's log could not take out first what the run changes";
    return;
  }
  wrote_ahead_ = true;
  // The log went up under the temporary name that a killed run may have
  // left: that leftover is gone with it, and not to be removed again.
  // It stays among what the run touches.
  std::string leftover = UploadTempPath(remote_log_path_);
  if (std::erase(plan_.lost_files, leftover) > 0) plan_.touched_besides.push_back(std::move(leftover));
}

std::optional<std::string> Engine::Stopped() const {
  if (halted_) return halted_;
  if (SessionPool* pool = sessions_->pool()) {
    if (std::optional<std::string> stopped = pool->stopped()) return stopped;
  }
  return remote_->given_up();
}

bool Engine::MayTry() {
  if (!Stopped()) return true;
  ++not_attempted_;
  return false;
}

void Engine::AddError(FailedStep step, const std::string& path, const std::string& error) {
  summary_.errors.push_back({step, path, error});
  report_->Failed(summary_.errors.back());
}

PlannedOperation Engine::DoListOperation(std::string_view path, const DoListRequest& request) {
  PlannedOperation operation;
  operation.run = [this, path, request](Remote& session) -> Applier {
    const std::string target(path);
    Status done = (session.*request.send)(target);
    // A directory that is there already (made by an earlier run that did not
    // finish, or by a try whose answer the connection lost) is what the
    // release needs: it counts as made. Only the server can say which it is:
    // the name may be taken by a file.
    const bool there = !done.ok() && request.makes && session.HasDirectory(target);
    return [this, path, request, done = std::move(done), there] { ApplyDone(path, request, done, there); };
  };
  operation.not_attempted = [this] { ++not_attempted_; };
  return operation;
}

void Engine::ApplyDone(std::string_view path, const DoListRequest& request, const Status& done, bool there) {
  if (done.ok() || there) {
    if (request.makes) confirmed_.insert(path);
    ++(summary_.*request.count);
    (report_->*request.report)(path);
    return;
  }
  AddError(request.step, std::string(path), done.error());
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
  const DoListRequest remove_file{&Remote::RemoveFile, FailedStep::kRemoveFile, &RunReport::RemovedFile,
                                  &RunSummary::removed_files, false};
  const DoListRequest remove_dir{&Remote::RemoveDir, FailedStep::kRemoveDir, &RunReport::RemovedDir,
                                 &RunSummary::removed_dirs, false};
  std::vector<PlannedOperation> batch;
  batch.reserve(plan_.lost_files.size() + plan_.lost_dirs.size());
  for (const std::string& path : plan_.lost_files) batch.push_back(DoListOperation(path, remove_file));
  std::unordered_map<std::string_view, std::size_t> dir_index;
  for (const std::string& path : plan_.lost_dirs) {
    dir_index.emplace(path, batch.size());
    batch.push_back(DoListOperation(path, remove_dir));
  }
  // A directory goes once everything removed below it has gone: the deepest
  // first order puts every such removal before it.
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const std::string& path =
        i < plan_.lost_files.size() ? plan_.lost_files[i] : plan_.lost_dirs[i - plan_.lost_files.size()];
    for (std::string_view above : Ancestors(path)) {
      if (auto it = dir_index.find(above); it != dir_index.end()) batch[it->second].after.push_back(i);
    }
  }
  RunOperations(std::move(batch));
}

void Engine::Synchronize(LogState state) {
  if (state == LogState::kMissing) MakeUnderMaintenance();
  const DoListRequest make_dir{&Remote::MakeDir, FailedStep::kMakeDir, &RunReport::MadeDir, &RunSummary::made_dirs,
                               true};
  const std::vector<FileToSend>& files = plan_.files_to_send;
  std::vector<PlannedOperation> batch;
  batch.reserve(plan_.dirs_to_make.size() + 1 + files.size());
  std::unordered_map<std::string_view, std::size_t> dir_index;
  // A directory or file waits for the nearest directory above it that the
  // run makes; byte order puts that directory first.
  auto after_its_directory = [&](std::string_view path) {
    std::vector<std::size_t> after;
    for (std::string_view above : Ancestors(path)) {
      if (auto it = dir_index.find(above); it != dir_index.end()) {
        after.push_back(it->second);
        break;
      }
    }
    return after;
  };
  for (const std::string& path : plan_.dirs_to_make) {
    PlannedOperation operation = DoListOperation(path, make_dir);
    operation.after = after_its_directory(path);
    dir_index.emplace(path, batch.size());
    batch.push_back(std::move(operation));
  }
  // The files' total is told once every directory's line is out.
  Applier sending = [this, &files] {
    ReportSending(files);
    sending_reported_ = true;
  };
  batch.push_back({{}, [sending](Remote&) { return sending; }, sending});
  for (const FileToSend& file : files) {
    PlannedOperation operation = UploadOperation(file.path, file.update);
    operation.after = after_its_directory(file.path);
    batch.push_back(std::move(operation));
  }
  // An upload sends its file under its temporary name first.
  const std::size_t first_upload = batch.size() - files.size();
  RunOperations(std::move(batch), [&files, first_upload](std::size_t index) -> std::optional<NextRequest> {
    if (index < first_upload) return std::nullopt;
    return NextRequest{NextRequest::Kind::kSend, UploadTempPath(files[index - first_upload].path)};
  });
}

void Engine::AddTransferFailure(FailedStep step, const std::string& path, const std::string& error) {
  AddError(step, path, error);
  ++transfer_failures_;
}

std::string Engine::LocalRelativePath(std::string_view remote_path) const {
  std::string path(remote_path.starts_with(web_root_dir_) ? remote_path.substr(web_root_dir_.size()) : remote_path);
  std::replace(path.begin(), path.end(), '/', local::PathSeparator());
  return path;
}

void Engine::ReportSending(const std::vector<FileToSend>& files) {
  std::uint64_t bytes = 0;
  for (const FileToSend& file : files) {
    Result<platform::EntryInfo> info = platform::LinkStatus(
        platform::PathFromText(local::JoinClean({in_.profile.local_release_path, LocalRelativePath(file.path)})));
    if (info && info->size > 0) bytes += static_cast<std::uint64_t>(info->size);
  }
  report_->Sending(files.size(), bytes);
}

Result<LocalFile> Engine::OpenReleaseFile(std::string_view remote_path) const {
  return LocalFile::Open(local::JoinClean({in_.profile.local_release_path, LocalRelativePath(remote_path)}));
}

std::optional<LocalFile> Engine::OpenLocalFile(const std::string& remote_path) {
  Result<LocalFile> file = OpenReleaseFile(remote_path);
  if (!file.ok()) {
    AddTransferFailure(FailedStep::kOpenLocalFile, LocalRelativePath(remote_path), file.error());
    return std::nullopt;
  }
  return std::move(file).value();
}

PlannedOperation Engine::UploadOperation(std::string_view remote_path, bool update) {
  PlannedOperation operation;
  // remote_path views the plan's bytes, which outlive the batch: a large
  // batch holds no copy of each.
  operation.run = [this, remote_path, update](Remote& session) -> Applier {
    Result<LocalFile> file = OpenReleaseFile(remote_path);
    if (!file.ok()) {
      return [this, remote_path, error = file.error()] {
        AddTransferFailure(FailedStep::kOpenLocalFile, LocalRelativePath(remote_path), error);
      };
    }
    file->set_read_observer([this](std::size_t bytes) { CountSent(bytes); });
    std::optional<UploadFailure> failure = SendFileSafely(session, std::string(remote_path), *file);
    return [this, remote_path, update, failure = std::move(failure), size = file->size()] {
      if (failure) {
        AddTransferFailure(StepOf(*failure), std::string(remote_path), failure->error);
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
  WriteLogOfWhatArrived(FailedStep::kLogOfWhatArrived);
}

void Engine::WriteLogOfWhatArrived(FailedStep why) {
  Status written = WriteFileSafely(*remote_, remote_log_path_,
                                   EncodeServerLog(LogOfWhatTheServerHolds(OldLog(), in_.local_log, plan_, confirmed_,
                                                                           web_root_dir_, remote_log_path_)));
  if (written) {
    AddError(why, remote_log_path_, "");
  } else {
    AddError(FailedStep::kUploadFile, remote_log_path_, written.error());
  }
}

Result<bool> Engine::ChangedSinceStart(LocalFile& log) const {
  if (log.size() < 0 || static_cast<std::size_t>(log.size()) != local_log_size_) return true;
  // Digested piece by piece: the log is not held whole again at the run's end.
  DigestStream digest(DigestStream::Algorithm::kSha256);
  std::vector<char> piece(64 * 1024);
  bool read_through = true;
  for (;;) {
    Result<std::size_t> got = log.Read(piece.data(), piece.size());
    if (!got.ok()) {
      // Left to the upload, which reads it again and reports why.
      read_through = false;
      break;
    }
    if (*got == 0) break;
    digest.Update(std::string_view(piece.data(), *got));
  }
  if (Status rewound = log.Rewind(); !rewound) return rewound.failure();
  const std::optional<std::string> read = digest.Finish();
  // Without digests the change cannot be told: the log goes up as before.
  return read_through && !local_log_digest_.empty() && read && *read != local_log_digest_;
}

void Engine::UploadLog(bool update, bool shown) {
  if (!MayTry()) return;
  std::optional<LocalFile> local_file = OpenLocalFile(remote_log_path_);
  if (!local_file) return;
  // The run planned and sent by the log as it was when the run started; an
  // edited log would claim what the run never sent.
  Result<bool> changed = ChangedSinceStart(*local_file);
  if (!changed.ok()) {
    AddError(FailedStep::kUploadFile, remote_log_path_, changed.error());
    return;
  }
  if (*changed) {
    WriteLogOfWhatArrived(FailedStep::kLogChangedDuringRun);
    return;
  }
  if (std::optional<UploadFailure> failure = SendFileSafely(*remote_, remote_log_path_, *local_file)) {
    AddError(StepOf(*failure), remote_log_path_, failure->error);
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
    AddError(FailedStep::kCreateMaintenanceFile, root_index_path_, written.error());
    return;
  }
  report_->MaintenancePage(root_index_path_);
}

}  // namespace quill::sync
