#include "sync/engine.h"

#include <algorithm>
#include <utility>

#include "console/screen.h"
#include "local/fatal_exit.h"
#include "local/path_text.h"
#include "base/outside_text.h"
#include "sync/guarded_remote.h"
#include "sync/limits.h"
#include "sync/remote_path.h"

namespace quill::sync {

namespace {

constexpr std::string_view ArchiveDir = "archive";
constexpr std::string_view AssetDir = "asset";
constexpr std::string_view LogFile = "logrelease.json";
constexpr std::string_view UnderMaintenance = "UNDER MAINTENANCE<br>The website will be back soon";

// A survey that passed one of the bounds on what a server may list.
std::string ErrorRemoteSurvey(std::string_view tree) {
  return "Error: the remote '" + std::string(tree) + "' tree cannot be surveyed\n";
}
// The server's log that could be opened but not read whole.
std::string ErrorReadRemoteLog(std::string_view file) {
  return "Error: failed to read the remote " + std::string(file) + " file\n";
}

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
std::string_view FailureLabel(const UploadFailure& failure) {
  return failure.stage == UploadFailure::Stage::kCreate ? "Create remote file" : "Upload file";
}

}  // namespace

Engine::Engine(RunInputs inputs, LogDecoder decode_remote_log)
    : in_(std::move(inputs)), decodeRemoteLog_(std::move(decode_remote_log)) {}

std::string Engine::webRoot(std::string_view path) const {
  std::string out = webRootDir_;
  out.append(path);
  return out;
}

void Engine::Start(const Connector& connect) {
  screen::Write("\n");
  screen::Write(screen::kSeparatorLine);
  screen::Write("\n * Connecting...\n");
  screen::Flush();

  webRootDir_ = WalkFormOfWebRoot(in_.Conf.RemotetDirectory);
  rootIndexPath_ = webRoot("index.html");
  remoteLogPath_ = webRoot(ArchiveDir) + "/" + std::string(LogFile);

  Connection connection = connect();
  if (connection.failure) {
    ExitOnEvent(connection.failure->message, MaskSecret(connection.failure->error, in_.Conf.Password));
  }
  if (!connection.remote) ExitOnEvent(screen::ErrorConnection("data", in_.ConfFile), "no session");
  // Whatever the transport, the run acts only inside the web root's trees,
  // and no server words carry the password to the screen.
  remote_ = std::make_unique<GuardedRemote>(std::move(connection.remote), webRootDir_, in_.Conf.Password);

  screen::PrintCheckingRemoteData();
  loadLocalLog();
  loadRemoteIndex();
  loadRemoteWalk(ArchiveDir);
  loadRemoteWalk(AssetDir);
  cleanRemoteLost();

  screen::PrintReadRemoteLog(LogFile);
  auto [logExists, logChanged] = loadRemoteLog();
  if (!logExists) {
    screen::PrintSynchronizeWalk(LogFile);
    synchronizeWalk(true);
  } else if (logChanged) {
    screen::PrintSynchronizeLogs(LogFile);
    synchronizeLogs();
  } else {
    screen::PrintSynchronizeWalkCheck();
    synchronizeWalk(false);
  }

  if (!errorList_.empty()) screen::PrintErrorList(errorList_);
  Status closed = remote_->Close();
  if (!closed.ok()) {
    screen::PrintErrClosingFTP(closed.error());
    // The earlier entries are on screen already; the quit failure is what counts now.
    errorList_ = {"."};
  }
  screen::PrintDone(local::LastElement(in_.Conf.LocalReleasePath), errorList_.size());
}

void Engine::addLogEntries(const ReleaseLog& log, PathSet& dirs, PathSet& files,
                           std::unordered_map<std::string, std::string>& digests) const {
  for (const LogRelease& entry : log) {
    if (entry.Path == ArchiveDir || entry.Path == AssetDir) continue;
    std::string key = webRoot(entry.Path);
    if (entry.MD5f.empty()) {
      dirs.insert(std::move(key));
    } else {
      files.insert(key);
      digests[std::move(key)] = entry.MD5f;
    }
  }
}

void Engine::loadLocalLog() { addLogEntries(in_.LocalLogData, localLogDirs_, localLogFiles_, localLogFilesHash_); }

void Engine::loadRemoteIndex() {
  if (remote_->FindRootIndex(rootIndexPath_)) remoteFiles_.insert(rootIndexPath_);
}

void Engine::loadRemoteWalk(std::string_view dir) {
  const std::string start = webRoot(dir);
  if (remote_->MakeTreeStart(start)) return;  // new, hence empty
  Status walked = remote_->WalkTree(start, [&](const RemoteEntry& entry) {
    if (entry.kind == EntryKind::kDirectory) {
      if (entry.path != start) remoteDirs_.insert(entry.path);
      return;
    }
    if (entry.path == remoteLogPath_) return;
    if (!entry.path.empty() && entry.path.front() == '.') return;
    remoteFiles_.insert(entry.path);
  });
  if (!walked) ExitOnEvent(ErrorRemoteSurvey(dir), walked.error());
}

void Engine::sortAscending() { std::sort(doList_.begin(), doList_.end()); }

void Engine::applyDoList(Status (Remote::*request)(const std::string&), void (*printDone)(std::string_view),
                         std::string_view label, bool holdsLogBack) {
  for (const std::string& path : doList_) {
    Status done = (remote_.get()->*request)(path);
    if (done.ok()) {
      printDone(path);
    } else {
      errorList_.push_back(screen::ListErr(label, path, done.error()));
      // A directory that is there already (made by an earlier run whose log
      // was held back) is no reason to hold the log back again.
      if (holdsLogBack && !remote_->HasDirectory(path)) ++transferFailures_;
    }
  }
  doList_.clear();
}

void Engine::cleanRemoteLost() {
  for (const std::string& path : remoteFiles_) {
    if (!localLogFiles_.contains(path)) doList_.push_back(path);
  }
  sortAscending();
  applyDoList(&Remote::RemoveFile, screen::PrintRemoveFile, "Remove file", false);

  for (auto it = remoteDirs_.begin(); it != remoteDirs_.end();) {
    if (localLogDirs_.contains(*it)) {
      ++it;
    } else {
      doList_.push_back(*it);
      it = remoteDirs_.erase(it);
    }
  }
  // Descending byte order puts every directory after the directories below it.
  std::sort(doList_.begin(), doList_.end(), std::greater<>());
  applyDoList(&Remote::RemoveDir, screen::PrintRemoveDir, "Remove dir", false);
}

std::pair<bool, bool> Engine::loadRemoteLog() {
  Result<std::optional<std::string>> read =
      remote_->ReadWholeFile(remoteLogPath_, RemoteLogLimit(in_.LocalLogByte.size()));
  // A log cut short is not the server's log: deciding from it, or reading
  // it as JSON, would act on something the server does not hold.
  if (!read.ok()) ExitOnEvent(ErrorReadRemoteLog(LogFile), read.error());
  if (!read->has_value()) return {false, false};
  const std::string& content = **read;
  if (content == in_.LocalLogByte) return {true, false};
  Result<ReleaseLog> decoded = decodeRemoteLog_(content);
  if (!decoded.ok()) ExitOnEvent(screen::ErrorJsonSys("Unmarshal(remote)", LogFile), decoded.error());
  remoteLogData_ = std::move(decoded).value();
  return {true, true};
}

void Engine::makeDirs(const PathSet& wanted, const PathSet& present) {
  for (const std::string& path : wanted) {
    if (!present.contains(path)) doList_.push_back(path);
  }
  sortAscending();
  applyDoList(&Remote::MakeDir, screen::PrintMakeDir, "Make dir", true);
}

void Engine::synchronizeWalk(bool missingLog) {
  if (missingLog) makeUnderMaintenance();
  makeDirs(localLogDirs_, remoteDirs_);

  for (const std::string& path : localLogFiles_) {
    if (missingLog || !remoteFiles_.contains(path)) doList_.push_back(path);
  }
  sortAscending();
  for (const std::string& path : doList_) uploadFile(path, false);
  doList_.clear();

  if (missingLog) uploadLog(false);
}

std::vector<std::string> Engine::sortFilesToSync(const std::map<std::string, bool>& files) {
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const auto& [path, update] : files) paths.push_back(path);
  std::sort(paths.begin(), paths.end());
  return paths;
}

void Engine::synchronizeLogs() {
  PathSet remoteLogDirs;
  PathSet remoteLogFiles;
  std::unordered_map<std::string, std::string> remoteLogFilesHash;
  std::map<std::string, bool> syncFiles;

  addLogEntries(remoteLogData_, remoteLogDirs, remoteLogFiles, remoteLogFilesHash);

  makeDirs(localLogDirs_, remoteLogDirs);

  for (const auto& [path, digest] : localLogFilesHash_) {
    if (!remoteLogFiles.contains(path)) {
      syncFiles[path] = false;
    } else if (remoteLogFilesHash[path] != digest) {
      syncFiles[path] = true;
    }
  }
  for (const std::string& path : sortFilesToSync(syncFiles)) uploadFile(path, syncFiles[path]);

  uploadLog(true);
}

void Engine::addTransferFailure(std::string_view label, const std::string& path, const std::string& error) {
  errorList_.push_back(screen::ListErr(label, path, error));
  ++transferFailures_;
}

std::optional<LocalFile> Engine::openLocalFile(const std::string& remotePath) {
  std::string localRelativePath =
      remotePath.starts_with(webRootDir_) ? remotePath.substr(webRootDir_.size()) : remotePath;
  std::replace(localRelativePath.begin(), localRelativePath.end(), '/', local::PathSeparator());
  Result<LocalFile> file = LocalFile::Open(local::JoinClean({in_.Conf.LocalReleasePath, localRelativePath}));
  if (!file.ok()) {
    addTransferFailure("Open local file", localRelativePath, file.error());
    return std::nullopt;
  }
  return std::move(file).value();
}

void Engine::uploadFile(const std::string& remotePath, bool update) {
  std::optional<LocalFile> localFile = openLocalFile(remotePath);
  if (!localFile) return;
  if (std::optional<UploadFailure> failure = remote_->SendFile(remotePath, *localFile)) {
    addTransferFailure(FailureLabel(*failure), remotePath, failure->error);
    return;
  }
  screen::PrintUploadFile(remotePath, update);
}

// The log tells the next run what the server holds; it goes up only when
// everything before it arrived, and only as a whole.
void Engine::uploadLog(bool update) {
  if (transferFailures_ > 0) {
    errorList_.push_back(screen::ListErr("Upload file", remoteLogPath_, kLogKeptBack));
    return;
  }
  std::optional<LocalFile> localFile = openLocalFile(remoteLogPath_);
  if (!localFile) return;
  const std::string temp = remoteLogPath_ + std::string(kLogTempSuffix);
  if (std::optional<UploadFailure> failure = remote_->SendFile(temp, *localFile)) {
    errorList_.push_back(screen::ListErr(FailureLabel(*failure), remoteLogPath_, failure->error));
    return;
  }
  if (Status replaced = remote_->Replace(temp, remoteLogPath_); !replaced.ok()) {
    errorList_.push_back(screen::ListErr("Upload file", remoteLogPath_, replaced.error()));
    return;
  }
  screen::PrintUploadFile(remoteLogPath_, update);
}

void Engine::makeUnderMaintenance() {
  Status written = remote_->WriteFile(rootIndexPath_, UnderMaintenance);
  if (!written.ok()) {
    errorList_.push_back(screen::ListErr("Create maintenance file", rootIndexPath_, written.error()));
    return;
  }
  screen::PrintUploadFile(rootIndexPath_ + " (Under Maintenance)", true);
}

}  // namespace quill::sync
