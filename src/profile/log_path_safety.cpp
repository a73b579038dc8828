#include "profile/log_path_safety.h"

#include <cstdio>
#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>
#include <string_view>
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

namespace {

// The places of log's entries, ordered by what key gives of them, and by
// place among entries alike: a large log is checked with four bytes per
// entry, where a set of its paths would cost a node each.
template <typename Key>
std::vector<std::uint32_t> OrderedBy(const ReleaseLog& log, Key key) {
  std::vector<std::uint32_t> order(log.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(order.begin(), order.end(),
                   [&log, &key](std::uint32_t a, std::uint32_t b) { return key(log[a]) < key(log[b]); });
  return order;
}

}  // namespace

std::optional<std::string> RefusedReleaseLogPath(const ReleaseLog& log) {
  // Each entry that names its path otherwise than the first entry naming it.
  std::vector<bool> contradicts(log.size());
  const std::vector<std::uint32_t> order =
      OrderedBy(log, [](const LogEntry& entry) -> const std::string& { return entry.path; });
  for (std::size_t i = 1, first = 0; i < order.size(); ++i) {
    if (log[order[i]].path != log[order[first]].path) {
      first = i;
    } else if (log[order[i]].md5 != log[order[first]].md5) {
      contradicts[order[i]] = true;
    }
  }
  for (std::size_t i = 0; i < log.size(); ++i) {
    const LogEntry& entry = log[i];
    if (IsUnsafe(entry.path) || entry.path.find('\\') != std::string::npos || contradicts[i]) return entry.path;
  }
  return std::nullopt;
}

ReleaseLog WithoutRepeats(ReleaseLog log) {
  std::vector<bool> repeats(log.size());
  {
    const std::vector<std::uint32_t> order =
        OrderedBy(log, [](const LogEntry& entry) { return std::tie(entry.path, entry.md5); });
    for (std::size_t i = 1; i < order.size(); ++i) repeats[order[i]] = log[order[i]] == log[order[i - 1]];
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (repeats[i]) continue;
    if (kept != i) log[kept] = std::move(log[i]);
    ++kept;
  }
  log.resize(kept);
  // The log is kept for the whole run: not the room its parsing grew into.
  log.shrink_to_fit();
  return log;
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
