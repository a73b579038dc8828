/*
 * Lexical path handling for remote listings: CleanPath splits on "/" and rebuilds the shortest
 * form, JoinPath joins two sides and then cleans the result, and IsPlainName screens names from a
 * listing.
 */
#include "sync/remote_path.h"

#include <vector>

namespace quill::sync {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The loop runs while start is at most size() so that the part after a trailing "/" is also
  // seen: "a/" yields "a" and then an empty part that is skipped.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." takes back a real element before it; at the root it is dropped ("/.." gives "/"),
      // while a relative path keeps it ("a/../.." gives "..").
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out.append(parts[i]);
  }
  return out.empty() ? "." : out;
}

bool IsPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length of 5 keeps the NUL inside the set, since a plain C string would end just
  // before it.
  return name.find_first_of(std::string_view("/\\\0\r\n", 5)) == std::string_view::npos;
}

std::string JoinPath(std::string_view parent, std::string_view name) {
  if (parent.empty() && name.empty()) return "";
  if (parent.empty()) return CleanPath(name);
  if (name.empty()) return CleanPath(parent);
  std::string joined(parent);
  joined += '/';
  joined.append(name);
  return CleanPath(joined);
}

}  // namespace quill::sync
