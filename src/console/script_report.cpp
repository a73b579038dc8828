/*
 * Reports a run started with arguments. ScriptReport passes each event to a ConsoleReport.
 * Progress and item events first call Shown, which takes the meter's status line off the screen
 * and says whether quiet mode hides the line. Failures, the error list, closing failures and fatal
 * messages go to the console even when quiet. The optional meter gets the totals from Sending,
 * bytes from SentBytes and a FileEnded for each uploaded or failed file. EndSending ends it before
 * any closing output. SummaryText builds the closing summary that Finished appends when asked.
 */
#include "console/script_report.h"

#include "console/screen.h"

namespace quill::screen {

namespace {

// n == 1 takes the singular and anything else the plural: 1 gives "1 file", while 0 and 2 give "0
// files" and "2 files".
std::string Count(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// How the content of the server's copies was compared with the release log.
std::string_view DigestMethodText(sync::DigestMethod method) {
  switch (method) {
    case sync::DigestMethod::kReadBack:
      return "MD5 of each file read back";
    case sync::DigestMethod::kFtpHash:
      return "MD5 from the server (HASH)";
    case sync::DigestMethod::kFtpXmd5:
      return "MD5 from the server (XMD5)";
    case sync::DigestMethod::kSftpMd5Hash:
      return "MD5 from the server (md5-hash)";
    case sync::DigestMethod::kSftpCheckFile:
      return "MD5 from the server (check-file)";
  }
  // A method value that no case names yields empty text.
  return "";
}

}  // namespace

// A dry run adds a note line and swaps the labels to "Remove", "Make" and "Send". The "Verified"
// line appears only when summary.verified is set, and "Content" only when digest_methods is
// non-empty. "Failed" comes from summary.failed().
std::string SummaryText(const sync::RunSummary& summary, bool dry_run) {
  std::string text(kSeparatorLine);
  text += "\n";
  if (dry_run) text += " Dry run : nothing was changed on the server\n";
  text += dry_run ? " Remove  : " : " Removed : ";
  text += Count(summary.removed_files, "file", "files") + ", " + Count(summary.removed_dirs, "dir", "dirs") + "\n";
  text += dry_run ? " Make    : " : " Made    : ";
  text += Count(summary.made_dirs, "dir", "dirs") + "\n";
  text += dry_run ? " Send    : " : " Sent    : ";
  text += Count(summary.uploaded_files, "file", "files") + ", " + Count(summary.bytes_sent, "byte", "bytes") + "\n";
  if (summary.verified) {
    text += " Verified : " + Count(summary.verified_files, "file", "files") + ", " +
            std::to_string(summary.differed_files) + " differed\n";
  }
  if (!summary.digest_methods.empty()) {
    std::string methods;
    for (sync::DigestMethod method : summary.digest_methods) {
      // "; " goes only between methods, so a single method has no separator.
      if (!methods.empty()) methods += "; ";
      methods += DigestMethodText(method);
    }
    text += " Content : " + methods + "\n";
  }
  text += " Failed  : " + std::to_string(summary.failed()) + "\n";
  return text;
}

ScriptReport::ScriptReport(ScriptStyle style, progress::Meter* meter) : style_(style), meter_(meter) {}

bool ScriptReport::Shown() {
  // The meter is erased even in quiet mode, before the answer is returned.
  if (meter_ != nullptr) meter_->Erase();
  return !style_.quiet;
}

void ScriptReport::EndSending() {
  if (meter_ != nullptr) meter_->End();
}

void ScriptReport::Connecting() {
  // The dry-run note follows the console's own connecting line and is flushed at once, before the
  // connection is made.
  if (!Shown()) return;
  console_.Connecting();
  if (style_.dry_run) {
    Write(kDryRunNote);
    Flush();
  }
}

void ScriptReport::CheckingRemoteData() {
  if (Shown()) console_.CheckingRemoteData();
}

void ScriptReport::ReadingServerLog(std::string_view log_file) {
  if (Shown()) console_.ReadingServerLog(log_file);
}

void ScriptReport::Synchronising(sync::SyncKind kind, std::string_view log_file) {
  if (Shown()) console_.Synchronising(kind, log_file);
}

void ScriptReport::RemovedFile(std::string_view path) {
  if (Shown()) console_.RemovedFile(path);
}

void ScriptReport::RemovedDir(std::string_view path) {
  if (Shown()) console_.RemovedDir(path);
}

void ScriptReport::MadeDir(std::string_view path) {
  if (Shown()) console_.MadeDir(path);
}

void ScriptReport::Uploaded(std::string_view path, bool update) {
  if (Shown()) console_.Uploaded(path, update);
  // FileEnded runs whether or not the line is shown, so the meter counts every finished file in
  // quiet mode too.
  if (meter_ != nullptr) meter_->FileEnded();
}

void ScriptReport::MaintenancePage(std::string_view index_path) {
  if (Shown()) console_.MaintenancePage(index_path);
}

void ScriptReport::Failed(const sync::FailedOperation& failed) {
  // Not gated by Shown, so a failure reaches the console even with quiet set.
  console_.Failed(failed);
  if (meter_ != nullptr) meter_->FileEnded();
}

void ScriptReport::ErrorList(const std::vector<sync::FailedOperation>& entries) {
  EndSending();
  console_.ErrorList(entries);
}

void ScriptReport::ClosingFailed(std::string_view error) {
  EndSending();
  console_.ClosingFailed(error);
}

void ScriptReport::Finished(std::string_view release, const sync::RunSummary& summary) {
  // Ends the meter before any closing text, so the status line does not mix with the summary.
  EndSending();
  if (!style_.quiet) {
    // A dry run replaces the console's closing report with one blank line. The summary then
    // follows if style_.summary is set, and everything is flushed together.
    if (style_.dry_run) {
      Write("\n");
    } else {
      console_.Finished(release, summary);
    }
  }
  if (style_.summary) Write(SummaryText(summary, style_.dry_run));
  Flush();
}

void ScriptReport::Fatal(const sync::RunFailure& failure) {
  EndSending();
  // Fatal messages are shown whatever the quiet setting.
  console_.Fatal(failure);
  // Without a wait for Enter, whose hint would close it, the frame closes here.
  if (!style_.waits) {
    Write(kSeparatorLine);
    Write("\n");
  }
  Flush();
}

// The totals reach only the meter; without one, Sending and SentBytes do nothing.
void ScriptReport::Sending(std::size_t files, std::uint64_t bytes) {
  if (meter_ != nullptr) meter_->Begin(files, bytes);
}

void ScriptReport::SentBytes(std::uint64_t bytes) {
  if (meter_ != nullptr) meter_->AddBytes(bytes);
}

}  // namespace quill::screen
