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
// character; none when every entry is safe.
std::optional<std::string> UnsafeLogPath(const ReleaseLog& log);

// The path in double quotes, written the way the log writes it (JSON string
// escapes), so that control characters show as escapes on the screen.
std::string QuotedForScreen(std::string_view path);

}  // namespace quill
