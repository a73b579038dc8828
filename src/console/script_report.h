// A run started with arguments, as the console shows it: the dialogue's own
// lines (all of them, or with --quiet only the error list and the summary),
// a dry run's note, a closing summary with counts and bytes, and a status
// line on a terminal while files are being sent.
#pragma once

#include <string>

#include "console/console_report.h"
#include "console/progress_line.h"
#include "sync/run_report.h"

namespace quill::screen {

struct ScriptStyle {
  bool waits = true;     // the user presses Enter at the end (no --yes)
  bool quiet = false;    // only the error list, closing failures, fatal messages and the summary
  bool dry_run = false;  // nothing is changed on the server
  bool summary = false;  // the closing summary follows the closing report
};

// The closing summary: what the run did, or for a dry run what a run would do.
std::string SummaryText(const sync::RunSummary& summary, bool dry_run);

// The line that opens a dry run, below " * Connecting...".
inline constexpr std::string_view kDryRunNote = " * Dry run: nothing on the server is changed\n";

class ScriptReport : public sync::RunReport {
 public:
  // meter: the terminal's status line, or null when there is none.
  ScriptReport(ScriptStyle style, progress::Meter* meter);

  void Connecting() override;
  void CheckingRemoteData() override;
  void ReadingServerLog(std::string_view log_file) override;
  void Synchronising(sync::SyncKind kind, std::string_view log_file) override;
  void RemovedFile(std::string_view path) override;
  void RemovedDir(std::string_view path) override;
  void MadeDir(std::string_view path) override;
  void Uploaded(std::string_view path, bool update) override;
  void MaintenancePage(std::string_view index_path) override;
  void Failed(const sync::FailedOperation& failed) override;
  void ErrorList(const std::vector<sync::FailedOperation>& entries) override;
  void ClosingFailed(std::string_view error) override;
  void Finished(std::string_view release, const sync::RunSummary& summary) override;
  void Fatal(const sync::RunFailure& failure) override;
  void Sending(std::size_t files, std::uint64_t bytes) override;
  void SentBytes(std::uint64_t bytes) override;

 private:
  // Takes the status line off the screen; true when the line that follows
  // is to be shown.
  bool Shown();
  void EndSending();

  ScriptStyle style_;
  progress::Meter* meter_;
  ConsoleReport console_;
};

}  // namespace quill::screen
