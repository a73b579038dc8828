// One synchronisation run of a release with a web server: connect, survey the
// server, remove what the release no longer holds, send what is missing or
// changed, then report. The engine works only through the Remote interface;
// every difference between SFTP and FTP is answered by the transport.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "profile/records.h"
#include "sync/remote.h"

namespace quill::sync {

// What the start-up dialogue hands over to a run.
struct RunInputs {
  std::string ConfFile;      // the profile's file name, quoted in fatal messages
  ConfData Conf;             // the chosen profile
  ReleaseLog LocalLogData;   // the entries of the local release log
  std::string LocalLogByte;  // the local release log file's raw bytes
};

// Opens the session; called after the run's opening lines are on screen.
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
  Engine(RunInputs inputs, LogDecoder decode_remote_log);

  // Runs the whole synchronisation, prints the closing report and waits for
  // Enter. Fatal conditions end the process inside.
  void Start(const Connector& connect);

  // The paths of a path -> flag table in ascending byte order.
  static std::vector<std::string> sortFilesToSync(const std::map<std::string, bool>& files);

 private:
  using PathSet = std::unordered_set<std::string>;

  std::string webRoot(std::string_view path) const;
  // Turns log entries into remote paths: directories, files and their digests.
  void addLogEntries(const ReleaseLog& log, PathSet& dirs, PathSet& files,
                     std::unordered_map<std::string, std::string>& digests) const;
  void loadLocalLog();
  void loadRemoteIndex();
  void loadRemoteWalk(std::string_view dir);
  void cleanRemoteLost();
  // Returns {exists, changed}.
  std::pair<bool, bool> loadRemoteLog();
  void synchronizeWalk(bool missingLog);
  void synchronizeLogs();
  void makeDirs(const PathSet& wanted, const PathSet& present);
  void uploadFile(const std::string& remotePath, bool update);
  void uploadLog(bool update);
  void makeUnderMaintenance();

  // Opens the local file that belongs to remotePath; on failure records the
  // error and returns nothing.
  std::optional<LocalFile> openLocalFile(const std::string& remotePath);
  // Records a failed transfer: the entry, and that the log must be held back.
  void addTransferFailure(std::string_view label, const std::string& path, const std::string& error);
  void sortAscending();
  // Makes request for each path of doList_ in its order, with the screen line
  // on success or the error entry on failure, then empties the list.
  void applyDoList(Status (Remote::*request)(const std::string&), void (*printDone)(std::string_view),
                   std::string_view label, bool holdsLogBack);

  // Run inputs.
  RunInputs in_;
  LogDecoder decodeRemoteLog_;

  // Derived remote paths.
  std::string webRootDir_;
  std::string rootIndexPath_;
  std::string remoteLogPath_;

  // Release state.
  PathSet localLogDirs_;
  PathSet localLogFiles_;
  std::unordered_map<std::string, std::string> localLogFilesHash_;
  PathSet remoteDirs_;
  PathSet remoteFiles_;
  ReleaseLog remoteLogData_;
  std::vector<std::string> doList_;
  std::vector<std::string> errorList_;
  // Failed directory makes and file transfers of this synchronisation.
  std::size_t transferFailures_ = 0;

  std::unique_ptr<Remote> remote_;
};

}  // namespace quill::sync
