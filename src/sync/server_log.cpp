/*
 * DecodeServerLog parses the server's log with the release-log parser, then refuses the whole log
 * once UnsafeLogPath names an entry; EncodeServerLog writes a JSON array of objects with path and
 * md5f keys, escaped so that decoding reads the same entries back.
 */
#include "sync/server_log.h"

#include <optional>

#include "profile/json_reader.h"
#include "profile/log_path_safety.h"

namespace quill::sync {

Result<ReleaseLog> DecodeServerLog(const std::string& bytes) {
  Result<ReleaseLog> log = ParseReleaseLog(bytes);
  if (!log.ok()) return log;
  if (std::optional<std::string> unsafe = UnsafeLogPath(*log)) {
    return Error{"unsafe path in entry " + QuotedForScreen(*unsafe)};
  }
  return log;
}

namespace {

void AppendJsonString(std::string& out, const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

}  // namespace

std::string EncodeServerLog(const ReleaseLog& log) {
  std::string out = "[";
  for (const LogEntry& entry : log) {
    // Only before the first entry does out hold just "[", so that entry gets no leading comma.
    out += out.size() == 1 ? "\n\t{\"path\": " : ",\n\t{\"path\": ";
    AppendJsonString(out, entry.path);
    out += ", \"md5f\": ";
    AppendJsonString(out, entry.md5);
    out += "}";
  }
  out += "\n]\n";
  return out;
}

}  // namespace quill::sync
