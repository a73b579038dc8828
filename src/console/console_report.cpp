/*
 * Turns the run's events into screen output. Each operation event calls one screen print function,
 * while failures wait until ErrorList turns each into its entry text. Connecting, Finished and
 * Fatal also flush, so their text shows before the caller moves on.
 */
#include "console/console_report.h"

#include <optional>
#include <string>

#include "console/run_texts.h"
#include "console/screen.h"

namespace quill::screen {

void ConsoleReport::Connecting() {
  Write("\n");
  Write(kSeparatorLine);
  Write("\n * Connecting...\n");
  Flush();
}

void ConsoleReport::CheckingRemoteData() { PrintCheckingRemoteData(); }

void ConsoleReport::ReadingServerLog(std::string_view log_file) { PrintReadRemoteLog(log_file); }

void ConsoleReport::Synchronising(sync::SyncKind kind, std::string_view log_file) {
  switch (kind) {
    case sync::SyncKind::kFull:
      PrintSynchronizeWalk(log_file);
      break;
    case sync::SyncKind::kIncremental:
      PrintSynchronizeLogs(log_file);
      break;
    case sync::SyncKind::kCheck:
      PrintSynchronizeWalkCheck();
      break;
  }
}

void ConsoleReport::RemovedFile(std::string_view path) { PrintRemoveFile(path); }

void ConsoleReport::RemovedDir(std::string_view path) { PrintRemoveDir(path); }

void ConsoleReport::MadeDir(std::string_view path) { PrintMakeDir(path); }

void ConsoleReport::Uploaded(std::string_view path, bool update) { PrintUploadFile(path, update); }

// The maintenance page is shown as an update of the index path, marked "(Under Maintenance)".
void ConsoleReport::MaintenancePage(std::string_view index_path) {
  PrintUploadFile(std::string(index_path) + " (Under Maintenance)", true);
}

void ConsoleReport::ErrorList(const std::vector<sync::FailedOperation>& entries) {
  std::vector<std::string> texts;
  texts.reserve(entries.size());
  for (const sync::FailedOperation& failed : entries) texts.push_back(ErrorListEntry(failed));
  PrintErrorList(texts);
}

void ConsoleReport::ClosingFailed(std::string_view error) { PrintErrClosingFTP(error); }

// Only the summary's failed count reaches the screen.
void ConsoleReport::Finished(std::string_view release, const sync::RunSummary& summary) {
  PrintDone(release, summary.failed());
  Flush();
}

void ConsoleReport::Fatal(const sync::RunFailure& failure) {
  std::optional<std::string_view> detail;
  // The optional detail is passed on as a view into the failure, which outlives the call.
  if (failure.detail) detail = *failure.detail;
  PrintFatal(FatalMessage(failure), detail);
  Flush();
}

}  // namespace quill::screen
