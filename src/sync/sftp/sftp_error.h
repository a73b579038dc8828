// The error texts of the SFTP transport: one line each, in the server's or
// libssh's own words.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quill::sync {

// text on one line: line breaks become spaces, outer blanks go.
std::string OneLine(std::string_view text);

// The text for a status reply with code and the server's message.
std::string SftpStatusText(int code, std::string_view server_message);

// What a status reply's refusal is, by its code: the one table of SFTP
// status codes.
FailureKind KindOfStatus(int code);

// The text for a request that the server left unanswered for limit.
std::string SilenceText(std::chrono::milliseconds limit);

}  // namespace quill::sync
