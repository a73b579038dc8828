// The hand-over from the start-up dialogue to one synchronisation run.
#pragma once

#include <string>

#include "profile/records.h"

namespace quill::sync {

// Holds the passphrase of a profile's private key file, for runs where
// nobody can type it.
inline constexpr const char* kKeyPassphraseVariable = "QUILLMARTEN_KEY_PASSPHRASE";

// Runs one synchronisation of the release with the server that conf names,
// over FTP when its connection type is exactly "FTP", over FTP with TLS when
// it is "FTPS", otherwise over SFTP.
// Returns after the closing report and the wait for Enter; fatal conditions
// end the process inside.
void RunSynchronisation(const std::string& conf_file, const ConfData& conf, const ReleaseLog& log,
                        const std::string& log_bytes);

}  // namespace quill::sync
