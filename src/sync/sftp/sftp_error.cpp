#include "sync/sftp/sftp_error.h"

#include <array>

#include "base/ascii.h"

namespace quill::sync {

namespace {

// SFTP status codes 0 to 13, as clear words.
constexpr std::array<std::string_view, 14> kStatusWords = {
    "",
    "End of file",
    "No such file",
    "Permission denied",
    "Failure",
    "Bad message",
    "No connection",
    "Connection lost",
    "Operation unsupported",
    "Invalid handle",
    "No such path",
    "File already exists",
    "Write protected",
    "No media in drive",
};

// libssh puts this before the message of the server's status reply.
constexpr std::string_view kServerPrefix = "SFTP server: ";

}  // namespace

std::string OneLine(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (char c : text) line += (c == '\r' || c == '\n') ? ' ' : c;
  const auto first = line.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const auto last = line.find_last_not_of(" \t");
  return line.substr(first, last - first + 1);
}

std::string SftpStatusText(int code, std::string_view server_message) {
  const std::string message = OneLine(server_message);
  const std::string words = code >= 0 && static_cast<std::size_t>(code) < kStatusWords.size()
                                ? std::string(kStatusWords[static_cast<std::size_t>(code)])
                                : "SFTP status " + std::to_string(code);
  // A server that answers with a bare status text says no more than the code.
  for (std::string_view standard : kStatusWords) {
    if (message.empty() || EqualsIgnoringAsciiCase(message, standard)) return words;
  }
  return words + ": " + message;
}

std::string SftpFailureText(int status, std::string_view libssh_text) {
  const std::string detail = OneLine(libssh_text);
  // Without a status reply from the server, libssh's own text says what went wrong.
  if (detail.compare(0, kServerPrefix.size(), kServerPrefix) != 0 || status <= 0) {
    return detail.empty() ? "SFTP request failed" : detail;
  }
  return SftpStatusText(status, std::string_view(detail).substr(kServerPrefix.size()));
}

std::string SilenceText(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  const std::string span = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return "the server did not answer for " + span + "; the connection was given up";
}

}  // namespace quill::sync
