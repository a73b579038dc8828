#include "profile/log_path_safety.h"

#include <cstdio>

namespace quill {

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool IsUnsafe(std::string_view path) {
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) return true;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return true;
  }
  for (char c : path) {
    if (IsControl(static_cast<unsigned char>(c))) return true;
  }
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = path.find_first_of("/\\", at);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(at, end - at) == "..") return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

std::optional<std::string> UnsafeLogPath(const ReleaseLog& log) {
  for (const LogEntry& entry : log) {
    if (IsUnsafe(entry.path)) return entry.path;
  }
  return std::nullopt;
}

std::string QuotedForScreen(std::string_view path) {
  std::string quoted = "\"";
  for (char c : path) {
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        if (IsControl(static_cast<unsigned char>(c))) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
          quoted += escape;
        } else {
          quoted += c;
        }
    }
  }
  quoted += '"';
  return quoted;
}

}  // namespace quill
