/*
 * Normalises slash-separated remote paths: the text is split on "/", empty and "." segments are
 * dropped, and ".." is resolved against a stack of kept segments. JoinRemotePath builds
 * parent/name and runs the result through the same cleaning.
 */
#include "sync/sftp/remote_path.h"

#include <vector>

namespace quill::sync {

std::string CleanRemotePath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> segments;
  // How many of the leading segments are ".." that cannot be resolved (a
  // relative path climbing above its start keeps them).
  std::size_t kept_up = 0;
  std::size_t pos = 0;
  // The <= reads the segment after the last "/" too; for "a/b" the loop reads "a", then "b", and
  // ends with pos at 4.
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(pos, end - pos);
    pos = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // A ".." pops only a real name; once only unresolvable ".." remain, a relative path keeps
      // another one and a rooted path drops it, so "a/../.." gives ".." and "/.." gives "/".
      if (segments.size() > kept_up) {
        segments.pop_back();
      } else if (!rooted) {
        segments.push_back(segment);
        ++kept_up;
      }
      continue;
    }
    segments.push_back(segment);
  }
  std::string clean = rooted ? "/" : "";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) clean += '/';
    clean += segments[i];
  }
  return clean.empty() ? "." : clean;
}

std::string JoinRemotePath(std::string_view parent, std::string_view name) {
  if (parent.empty() && name.empty()) return "";
  if (parent.empty()) return CleanRemotePath(name);
  if (name.empty()) return CleanRemotePath(parent);
  std::string joined;
  joined.reserve(parent.size() + 1 + name.size());
  joined.append(parent).append("/").append(name);
  return CleanRemotePath(joined);
}

}  // namespace quill::sync
