// The hand-over from the start-up dialogue to one synchronisation run.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "profile/records.h"
#include "sync/run_report.h"

namespace quill::sync {

// Holds the passphrase of a profile's private key file, for runs where
// nobody can type it.
inline constexpr const char* kKeyPassphraseVariable = "QUILLMARTEN_KEY_PASSPHRASE";

// Asks the user for the passphrase of a private key file; none when the
// input ended.
using AskKeyPassphrase = std::function<std::optional<std::string>(const std::string& key_file)>;

// How a run differs from the plain one.
struct RunChoices {
  bool dry_run = false;  // look at the server but change nothing on it
  // Empty when nobody is there to type.
  AskKeyPassphrase ask_key_passphrase;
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
