// A run as the console shows it: one line per remote operation, the error
// list, and the closing report, with the screen's own texts.
#pragma once

#include "sync/run_report.h"

namespace quill::screen {

class ConsoleReport : public sync::RunReport {
 public:
  void Connecting() override;
  void CheckingRemoteData() override;
  void ReadingServerLog(std::string_view log_file) override;
  void Synchronising(sync::SyncKind kind, std::string_view log_file) override;
  void RemovedFile(std::string_view path) override;
  void RemovedDir(std::string_view path) override;
  void MadeDir(std::string_view path) override;
  void Uploaded(std::string_view path, bool update) override;
  void MaintenancePage(std::string_view index_path) override;
  // Failures are listed together at the end of the run.
  void Failed(const sync::FailedOperation&) override {}
  void ErrorList(const std::vector<sync::FailedOperation>& entries) override;
  void ClosingFailed(std::string_view error) override;
  void Finished(std::string_view release, const sync::RunSummary& summary) override;
  void Fatal(const sync::RunFailure& failure) override;
};

}  // namespace quill::screen
