// A release log names paths that the program reads below the release
// directory, writes below the remote web root and sends in FTP commands. An
// entry must not be able to leave either tree nor break a command line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "profile/records.h"

namespace quill {

// The Path of the first entry that is absolute ("/", "\" or a drive letter
// "C:" in front), has a ".." element (split at "/" and "\"), or holds a control
// character; none when every entry is safe. Both the local log and the
// server's copy must pass.
std::optional<std::string> UnsafeLogPath(const ReleaseLog& log);

// The local log is checked further before a run, since its bytes become the
// server's copy, which vouches for what the server holds: the Path of the
// first entry that UnsafeLogPath names, that holds a backslash anywhere (a
// separator on Windows, and a name that no listing shows, so the file could
// never be found nor removed), or that names a path an earlier entry names
// otherwise (another fingerprint, or a directory where it is a file). The
// server's copy, written by earlier runs, is not held to these: it would
// stop every run until someone removed it by hand.
std::optional<std::string> RefusedReleaseLogPath(const ReleaseLog& log);

// The log with every entry that repeats an earlier one exactly left out.
ReleaseLog WithoutRepeats(ReleaseLog log);

// The path in double quotes, written the way the log writes it (JSON string
// escapes), so that control characters show as escapes on the screen; a long
// one Shortened first.
std::string QuotedForScreen(std::string_view path);

}  // namespace quill
