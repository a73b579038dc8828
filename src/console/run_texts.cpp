/*
 * Turns the sync run's outcomes into screen text: one list entry for each failed operation and one
 * message for a fatal run failure. Entries begin with a label for the failed step; some steps
 * carry fixed explanations instead of the recorded error. Subjects that go into fixed texts pass
 * through EscapeControls first.
 */
#include "console/run_texts.h"

#include <string_view>

#include "base/outside_text.h"
#include "console/screen.h"

namespace quill::screen {

namespace {

// The label an entry starts with: what the run was doing.
std::string_view Label(sync::FailedStep step) {
  // The upload and log steps, kNotAttempted, and any value outside the enum all fall through to
  // "Upload file".
  switch (step) {
    case sync::FailedStep::kRemoveFile:
      return "Remove file";
    case sync::FailedStep::kRemoveDir:
      return "Remove dir";
    case sync::FailedStep::kMakeDir:
      return "Make dir";
    case sync::FailedStep::kCreateRemoteFile:
      return "Create remote file";
    case sync::FailedStep::kOpenLocalFile:
      return "Open local file";
    case sync::FailedStep::kCreateMaintenanceFile:
      return "Create maintenance file";
    case sync::FailedStep::kUploadFile:
    case sync::FailedStep::kLogOfWhatArrived:
    case sync::FailedStep::kLogChangedDuringRun:
    case sync::FailedStep::kNotAttempted:
      break;
  }
  return "Upload file";
}

}  // namespace

std::string ErrorListEntry(const sync::FailedOperation& failed) {
  switch (failed.step) {
    case sync::FailedStep::kNotAttempted:
      // Operations that were never tried are reported as one count with their error, with no label
      // or path.
      return NotAttempted(failed.count, failed.error);
    case sync::FailedStep::kLogOfWhatArrived:
      // The recorded error is replaced by a fixed explanation of what the log now holds.
      return ListErr(Label(failed.step), failed.path,
                     "the log lists only what arrived, so that the next run sends the rest");
    case sync::FailedStep::kLogChangedDuringRun:
      return ListErr(Label(failed.step), failed.path,
                     "the local log changed during the run; the server's log lists what this run sent, so that the "
                     "next run sends the rest");
    default:
      return ListErr(Label(failed.step), failed.path, failed.error);
  }
}

std::string FatalMessage(const sync::RunFailure& failure) {
  const std::string& subject = failure.subject;
  switch (failure.cause) {
    case sync::FatalCause::kConnectSsh:
      // SSH and FTP connection failures share one message and differ only in the word passed in.
      return ErrorConnection("data", subject);
    case sync::FatalCause::kConnectFtp:
      return ErrorConnection("Host/Port", subject);
    case sync::FatalCause::kCertificate:
      return ErrorCertificate(subject);
    case sync::FatalCause::kLoginFtp:
      return ErrorFTPLogin(subject);
    case sync::FatalCause::kOpenSftp:
      return "Error: failed to open the SFTP session\n";
    case sync::FatalCause::kSurvey:
      return "Error: the remote '" + EscapeControls(subject) + "' tree cannot be surveyed\n";
    case sync::FatalCause::kReadServerLog:
      return "Error: failed to read the remote " + EscapeControls(subject) + " file\n";
    case sync::FatalCause::kDecodeServerLog:
      break;
  }
  // kDecodeServerLog, and any value that matches no case, end up as the remote JSON decode
  // message.
  return ErrorJsonSys("Unmarshal(remote)", subject);
}

}  // namespace quill::screen
