// The hand-over from the start-up dialogue to one synchronisation run.
#pragma once

#include <string>

#include "base/result.h"
#include "profile/records.h"
#include "sync/run_report.h"

namespace quill::sync {

// Holds the passphrase of a profile's private key file, for runs where
// nobody can type it.
inline constexpr const char* kKeyPassphraseVariable = "QUILLMARTEN_KEY_PASSPHRASE";

// How a run differs from the plain one.
struct RunChoices {
  bool dry_run = false;                  // look at the server but change nothing on it
  bool may_ask = true;                   // the user is there to type, e.g. a key's passphrase
  VerifyMode verify = VerifyMode::kOff;  // also check what the server holds
};

// Runs one synchronisation of the release with the server that conf names,
// over FTP when its connection type is exactly "FTP", over FTP with TLS when
// it is "FTPS", otherwise over SFTP.
// Each step is reported to report.
Result<RunSummary, RunFailure> RunSynchronisation(const std::string& profile_file, const Profile& conf,
                                                  const ReleaseLog& log, const std::string& log_bytes,
                                                  RunReport& report, const RunChoices& choices = {});

}  // namespace quill::sync
