// The error texts of the SFTP transport: one line each, in the server's or
// libssh's own words.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace quill::sync {

// text on one line: line breaks become spaces, outer blanks go.
std::string OneLine(std::string_view text);

// The text for a status reply with code and the server's message.
std::string SftpStatusText(int code, std::string_view server_message);

// The text for a failed SFTP request, from the status code of the server's
// reply (0 when there was none) and libssh's error text.
std::string SftpFailureText(int status, std::string_view libssh_text);

// The text for a request that the server left unanswered for limit.
std::string SilenceText(std::chrono::milliseconds limit);

}  // namespace quill::sync
