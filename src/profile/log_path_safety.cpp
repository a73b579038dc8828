#include "profile/log_path_safety.h"

#include <cstdio>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/outside_text.h"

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

std::optional<std::string> RefusedReleaseLogPath(const ReleaseLog& log) {
  std::unordered_map<std::string_view, std::string_view> fingerprints;
  fingerprints.reserve(log.size());
  for (const LogEntry& entry : log) {
    if (IsUnsafe(entry.path) || entry.path.find('\\') != std::string::npos) return entry.path;
    auto [named, first] = fingerprints.try_emplace(entry.path, entry.md5);
    if (!first && named->second != entry.md5) return entry.path;
  }
  return std::nullopt;
}

ReleaseLog WithoutRepeats(const ReleaseLog& log) {
  std::set<std::pair<std::string_view, std::string_view>> seen;
  ReleaseLog kept;
  kept.reserve(log.size());
  for (const LogEntry& entry : log) {
    if (seen.emplace(entry.path, entry.md5).second) kept.push_back(entry);
  }
  return kept;
}

std::string QuotedForScreen(std::string_view path) {
  std::string quoted = "\"";
  for (char c : Shortened(path)) {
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
