// What a run tells its user, event by event, and what it hands back at its
// end. The engine never prints: it calls a RunReport, which the console
// implements with the screen's texts and a script or a test may implement
// otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quill::sync {

// Which synchronisation the state of the server's log selects.
enum class SyncKind {
  kFull,         // no log on the server: maintenance page, everything, log last
  kIncremental,  // the logs differ: what the logs show as new or changed
  kCheck,        // the logs are identical: what the survey found missing
};

// How a file's MD5 was had: from a digest command of the server, or by
// reading the file back and computing it here.
enum class DigestMethod { kReadBack, kFtpHash, kFtpXmd5, kSftpMd5Hash, kSftpCheckFile };

// Whether a run checks the server itself beside what its log says, and how
// closely.
enum class VerifyMode {
  kOff,
  kSize,     // each file the server's log vouches for has the local file's size
  kContent,  // and, where it does, the MD5 that the release log gives
};

// What an error-list entry is about.
enum class FailedStep {
  kRemoveFile,
  kRemoveDir,
  kMakeDir,
  kUploadFile,
  kCreateRemoteFile,
  kOpenLocalFile,  // path: the release-relative local path
  kCreateMaintenanceFile,
  kLogOfWhatArrived,  // not everything arrived: the server's log (path) lists exactly what did
  // The local log's file changed while the run went on: the server's log
  // (path) lists what the run sent by the log as it started.
  kLogChangedDuringRun,
  kNotAttempted,  // `count` operations were not attempted; error says why
};

// One failed operation, as facts: the console words its entry.
struct FailedOperation {
  FailedStep step;
  std::string path;
  std::string error;  // the failure's own words (the server's or the system's)
  std::size_t count = 0;

  bool operator==(const FailedOperation&) const = default;
};

// Counts of one run, for a closing summary and the exit status.
struct RunSummary {
  SyncKind kind = SyncKind::kCheck;
  std::size_t removed_files = 0;
  std::size_t removed_dirs = 0;
  std::size_t made_dirs = 0;
  std::size_t uploaded_files = 0;  // new and updated files, the log included
  std::uint64_t bytes_sent = 0;
  // The failed operations in the order they arose.
  std::vector<FailedOperation> errors;
  // The session could not be closed (an FTP quit failure): the earlier
  // entries are on screen then, and this one failure is what counts.
  bool closing_failed = false;
  // A check of the server (VerifyMode): whether it ran, the files it
  // compared, those found missing or different (sent again), and how the
  // server's copies were compared by content.
  bool verified = false;
  std::size_t verified_files = 0;
  std::size_t differed_files = 0;
  std::set<DigestMethod> digest_methods;

  std::size_t failed() const { return closing_failed ? 1 : errors.size(); }
  bool up_to_date() const { return failed() == 0; }
  // Whether the run changes (a dry run: would change) anything on the server.
  bool changes_server() const { return removed_files + removed_dirs + made_dirs + uploaded_files > 0; }
};

// What ended a run before its closing report.
enum class FatalCause {
  kConnectSsh,      // the SSH connection, its host key or its login
  kConnectFtp,      // reaching the FTP server, or the session after its login
  kCertificate,     // the FTPS server's certificate is not trusted
  kLoginFtp,        // the FTP server refused the user name or password
  kOpenSftp,        // the SFTP subsystem could not be started
  kSurvey,          // a tree (subject) could not be surveyed
  kReadServerLog,   // the server's log (subject) could not be read
  kDecodeServerLog  // the server's log (subject) is no release log
};

// A condition that ends the run before its closing report, as facts: its
// cause, what it is about (the profile's file for a connection, else the
// tree or the log file) and the error's own words.
struct RunFailure {
  FatalCause cause;
  std::string subject;
  std::optional<std::string> detail;
};

class RunReport {
 public:
  virtual ~RunReport() = default;

  // Progress of the run.
  virtual void Connecting() = 0;
  virtual void CheckingRemoteData() = 0;
  virtual void ReadingServerLog(std::string_view log_file) = 0;
  virtual void Synchronising(SyncKind kind, std::string_view log_file) = 0;

  // One call per remote operation that succeeded.
  virtual void RemovedFile(std::string_view path) = 0;
  virtual void RemovedDir(std::string_view path) = 0;
  virtual void MadeDir(std::string_view path) = 0;
  virtual void Uploaded(std::string_view path, bool update) = 0;
  virtual void MaintenancePage(std::string_view index_path) = 0;
  // One call per remote operation that failed.
  virtual void Failed(const FailedOperation& failed) = 0;

  // The end of a run: the failed operations (called only when there are
  // some), a failure to close the session, and the closing report.
  virtual void ErrorList(const std::vector<FailedOperation>& entries) = 0;
  virtual void ClosingFailed(std::string_view error) = 0;
  virtual void Finished(std::string_view release, const RunSummary& summary) = 0;

  // A condition that ends the run; the caller decides what happens next.
  virtual void Fatal(const RunFailure& failure) = 0;

  // For a progress display: a batch of files is about to be sent (their
  // number and total size), and bytes of the file under way went out.
  virtual void Sending(std::size_t /*files*/, std::uint64_t /*bytes*/) {}
  virtual void SentBytes(std::uint64_t /*bytes*/) {}
};

}  // namespace quill::sync
