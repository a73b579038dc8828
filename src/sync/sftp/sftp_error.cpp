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

FailureKind KindOfStatus(int code) {
  switch (code) {
    case 2:   // no such file
    case 10:  // no such path
      return FailureKind::kNotFound;
    case 3:   // permission denied
    case 12:  // write protected
      return FailureKind::kDenied;
    case 11:
      return FailureKind::kAlreadyExists;
    case 6:  // no connection
    case 7:  // connection lost
      return FailureKind::kConnectionLost;
    case 5:  // bad message
    case 9:  // invalid handle
      return FailureKind::kProtocol;
    default:
      return FailureKind::kFailed;
  }
}

std::string SilenceText(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  const std::string span = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return "the server did not answer for " + span + "; the connection was given up";
}

}  // namespace quill::sync
