#include "sync/engine.h"

#include <algorithm>
#include <utility>

#include "console/screen.h"
#include "local/path_text.h"
#include "base/outside_text.h"
#include "sync/guarded_remote.h"
#include "sync/limits.h"
#include "sync/remote_path.h"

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

Engine::Engine(RunInputs inputs, LogDecoder decode_server_log)
    : in_(std::move(inputs)), decode_server_log_(std::move(decode_server_log)) {}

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
  (void)remote_->Close();
  return Fail(std::move(failure));
}

Result<RunSummary, RunFailure> Engine::Run(const Connector& connect, RunReport& report) {
  report_ = &report;
  report.Connecting();

  web_root_dir_ = WalkFormOfWebRoot(in_.profile.remote_directory);
  root_index_path_ = WebRoot("index.html");
  remote_log_path_ = WebRoot(kArchiveDir) + "/" + std::string(kLogFile);

  Connection connection = connect();
  if (connection.failure) {
    return Fail({connection.failure->message, MaskSecret(connection.failure->error, in_.profile.password)});
  }
  if (!connection.remote) return Fail({screen::ErrorConnection("data", in_.profile_file), "no session"});
  // Whatever the transport, the run acts only inside the web root's trees,
  // and no server words carry the password to the screen.
  remote_ = std::make_unique<GuardedRemote>(std::move(connection.remote), web_root_dir_, in_.profile.password);

  report.CheckingRemoteData();
  LoadLocalLog();
  LoadRemoteIndex();
  for (std::string_view tree : {kArchiveDir, kAssetDir}) {
    if (Status walked = LoadRemoteWalk(tree); !walked) {
      return CloseAndFail({ErrorRemoteSurvey(tree), walked.error()});
    }
  }
  CleanRemoteLost();

  report.ReadingServerLog(kLogFile);
  Result<LogState, RunFailure> log_state = LoadRemoteLog();
  if (!log_state) return CloseAndFail(log_state.error());
  switch (*log_state) {
    case LogState::kMissing:
      summary_.kind = SyncKind::kFull;
      report.Synchronising(SyncKind::kFull, kLogFile);
      SynchronizeWalk(true);
      break;
    case LogState::kChanged:
      summary_.kind = SyncKind::kIncremental;
      report.Synchronising(SyncKind::kIncremental, kLogFile);
      SynchronizeLogs();
      break;
    case LogState::kIdentical:
      summary_.kind = SyncKind::kCheck;
      report.Synchronising(SyncKind::kCheck, kLogFile);
      SynchronizeWalk(false);
      break;
  }

  if (!summary_.errors.empty()) report.ErrorList(summary_.errors);
  if (Status closed = remote_->Close(); !closed.ok()) {
    report.ClosingFailed(closed.error());
    // The earlier entries are on screen already; the closing failure is what counts now.
    summary_.errors = {"."};
  }
  report.Finished(local::LastElement(in_.profile.local_release_path), summary_);
  return summary_;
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

Status Engine::LoadRemoteWalk(std::string_view tree) {
  const std::string start = WebRoot(tree);
  if (remote_->MakeTreeStart(start)) return Status::Ok();  // new, hence empty
  return remote_->WalkTree(start, [&](const RemoteEntry& entry) {
    if (entry.kind == EntryKind::kDirectory) {
      if (entry.path != start) remote_dirs_.insert(entry.path);
      return;
    }
    if (entry.path == remote_log_path_) return;
    if (!entry.path.empty() && entry.path.front() == '.') return;
    remote_files_.insert(entry.path);
  });
}

void Engine::AddError(std::string_view label, const std::string& path, const std::string& error) {
  summary_.errors.push_back(screen::ListErr(label, path, error));
  report_->Failed(summary_.errors.back());
}

void Engine::ApplyDoList(const DoListRequest& request) {
  for (const std::string& path : do_list_) {
    Status done = (remote_.get()->*request.send)(path);
    if (done.ok()) {
      ++(summary_.*request.count);
      (report_->*request.report)(path);
      continue;
    }
    AddError(request.label, path, done.error());
    // A directory that is there already (made by an earlier run whose log
    // was held back) is no reason to hold the log back again.
    if (request.holds_log_back && !remote_->HasDirectory(path)) ++transfer_failures_;
  }
  do_list_.clear();
}

void Engine::CleanRemoteLost() {
  for (const std::string& path : remote_files_) {
    if (!local_log_files_.contains(path)) do_list_.push_back(path);
  }
  std::sort(do_list_.begin(), do_list_.end());
  ApplyDoList({&Remote::RemoveFile, "Remove file", &RunReport::RemovedFile, &RunSummary::removed_files, false});

  for (auto it = remote_dirs_.begin(); it != remote_dirs_.end();) {
    if (local_log_dirs_.contains(*it)) {
      ++it;
    } else {
      do_list_.push_back(*it);
      it = remote_dirs_.erase(it);
    }
  }
  // Descending byte order puts every directory after the directories below it.
  std::sort(do_list_.begin(), do_list_.end(), std::greater<>());
  ApplyDoList({&Remote::RemoveDir, "Remove dir", &RunReport::RemovedDir, &RunSummary::removed_dirs, false});
}

Result<Engine::LogState, RunFailure> Engine::LoadRemoteLog() {
  Result<std::optional<std::string>> read =
      remote_->ReadWholeFile(remote_log_path_, RemoteLogLimit(in_.log_bytes.size()));
  // A log cut short is not the server's log: deciding from it, or reading it
  // as JSON, would act on something the server does not hold.
  if (!read.ok()) return RunFailure{ErrorReadRemoteLog(kLogFile), read.error()};
  if (!read->has_value()) return LogState::kMissing;
  const std::string& content = **read;
  if (content == in_.log_bytes) return LogState::kIdentical;
  Result<ReleaseLog> decoded = decode_server_log_(content);
  if (!decoded.ok()) return RunFailure{screen::ErrorJsonSys("Unmarshal(remote)", kLogFile), decoded.error()};
  remote_log_ = std::move(decoded).value();
  return LogState::kChanged;
}

void Engine::MakeDirs(const PathSet& wanted, const PathSet& present) {
  for (const std::string& path : wanted) {
    if (!present.contains(path)) do_list_.push_back(path);
  }
  std::sort(do_list_.begin(), do_list_.end());
  ApplyDoList({&Remote::MakeDir, "Make dir", &RunReport::MadeDir, &RunSummary::made_dirs, true});
}

void Engine::SynchronizeWalk(bool missing_log) {
  if (missing_log) MakeUnderMaintenance();
  MakeDirs(local_log_dirs_, remote_dirs_);

  for (const std::string& path : local_log_files_) {
    if (missing_log || !remote_files_.contains(path)) do_list_.push_back(path);
  }
  std::sort(do_list_.begin(), do_list_.end());
  for (const std::string& path : do_list_) UploadFile(path, false);
  do_list_.clear();

  if (missing_log) UploadLog(false);
}

std::vector<std::string> Engine::SortFilesToSync(const std::map<std::string, bool>& files) {
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const auto& [path, update] : files) paths.push_back(path);
  std::sort(paths.begin(), paths.end());
  return paths;
}

void Engine::SynchronizeLogs() {
  PathSet remote_log_dirs;
  PathSet remote_log_files;
  DigestTable remote_log_files_hash;
  std::map<std::string, bool> sync_files;

  AddLogEntries(remote_log_, remote_log_dirs, remote_log_files, remote_log_files_hash);

  MakeDirs(local_log_dirs_, remote_log_dirs);

  for (const auto& [path, digest] : local_log_files_hash_) {
    if (!remote_log_files.contains(path)) {
      sync_files[path] = false;
    } else if (remote_log_files_hash[path] != digest) {
      sync_files[path] = true;
    }
  }
  for (const std::string& path : SortFilesToSync(sync_files)) UploadFile(path, sync_files[path]);

  UploadLog(true);
}

void Engine::AddTransferFailure(std::string_view label, const std::string& path, const std::string& error) {
  AddError(label, path, error);
  ++transfer_failures_;
}

std::optional<LocalFile> Engine::OpenLocalFile(const std::string& remote_path) {
  std::string local_relative_path =
      remote_path.starts_with(web_root_dir_) ? remote_path.substr(web_root_dir_.size()) : remote_path;
  std::replace(local_relative_path.begin(), local_relative_path.end(), '/', local::PathSeparator());
  Result<LocalFile> file =
      LocalFile::Open(local::JoinClean({in_.profile.local_release_path, local_relative_path}));
  if (!file.ok()) {
    AddTransferFailure("Open local file", local_relative_path, file.error());
    return std::nullopt;
  }
  return std::move(file).value();
}

void Engine::UploadFile(const std::string& remote_path, bool update) {
  std::optional<LocalFile> local_file = OpenLocalFile(remote_path);
  if (!local_file) return;
  if (std::optional<UploadFailure> failure = remote_->SendFile(remote_path, *local_file)) {
    AddTransferFailure(FailureLabel(*failure), remote_path, failure->error);
    return;
  }
  ++summary_.uploaded_files;
  if (local_file->size() > 0) summary_.bytes_sent += static_cast<std::uint64_t>(local_file->size());
  report_->Uploaded(remote_path, update);
}

// The log tells the next run what the server holds; it goes up only when
// everything before it arrived, and only as a whole.
void Engine::UploadLog(bool update) {
  if (transfer_failures_ > 0) {
    AddError("Upload file", remote_log_path_, std::string(kLogKeptBack));
    return;
  }
  std::optional<LocalFile> local_file = OpenLocalFile(remote_log_path_);
  if (!local_file) return;
  const std::string temp = remote_log_path_ + std::string(kLogTempSuffix);
  if (std::optional<UploadFailure> failure = remote_->SendFile(temp, *local_file)) {
    AddError(FailureLabel(*failure), remote_log_path_, failure->error);
    return;
  }
  if (Status replaced = remote_->Replace(temp, remote_log_path_); !replaced.ok()) {
    AddError("Upload file", remote_log_path_, replaced.error());
    return;
  }
  ++summary_.uploaded_files;
  if (local_file->size() > 0) summary_.bytes_sent += static_cast<std::uint64_t>(local_file->size());
  report_->Uploaded(remote_log_path_, update);
}

void Engine::MakeUnderMaintenance() {
  Status written = remote_->WriteFile(root_index_path_, kUnderMaintenance);
  if (!written.ok()) {
    AddError("Create maintenance file", root_index_path_, written.error());
    return;
  }
  report_->MaintenancePage(root_index_path_);
}

}  // namespace quill::sync
