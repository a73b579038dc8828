#include "local/files.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "local/platform.h"

namespace quill::local {

namespace fs = std::filesystem;

namespace {

// The names in dir, sorted by bytes. Stops at the first failure; false then.
bool SortedNames(const fs::path& dir, std::vector<fs::path>& names) {
  std::vector<fs::path> listed;
  bool complete = platform::ListNames(dir, listed);
  // Byte order of the UTF-8 names, the same on every system.
  std::vector<std::pair<std::string, fs::path*>> keyed;
  keyed.reserve(listed.size());
  for (fs::path& name : listed) keyed.emplace_back(platform::PathText(name), &name);
  std::sort(keyed.begin(), keyed.end());
  for (auto& entry : keyed) names.push_back(std::move(*entry.second));
  return complete;
}

}  // namespace

FileContent ReadFile(const fs::path& path) {
  FileContent content;
  if (platform::StatusOf(path) != platform::PathState::kExists) return content;
  content.exists = true;
  Result<platform::ReadableFile> opened = platform::OpenForReading(path);
  if (!opened) return content;
  // Room for the size it had when opened: a large release log is held once,
  // not in a string grown to twice its size.
  if (opened->stamp.size > 0) content.bytes.reserve(static_cast<std::size_t>(opened->stamp.size));
  char buffer[64 * 1024];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, opened->file)) > 0;) {
    content.bytes.append(buffer, got);
  }
  std::fclose(opened->file);
  return content;
}

std::int64_t TreeSize(const fs::path& root) {
  std::int64_t total = 0;
  // Depth first, names in byte order, so that a walk stopped by a failure has
  // summed exactly the entries that come before it in that order.
  std::vector<fs::path> pending{root};
  while (!pending.empty()) {
    fs::path path = std::move(pending.back());
    pending.pop_back();
    Result<platform::EntryInfo> info = platform::LinkStatus(path);
    if (!info) return total;
    if (!info->is_directory) {
      total += info->size;
      continue;
    }
    std::vector<fs::path> names;
    if (!SortedNames(path, names)) return total;
    for (auto it = names.rbegin(); it != names.rend(); ++it) pending.push_back(path / *it);
  }
  return total;
}

std::string DirSizeMB(const fs::path& path) {
  constexpr std::int64_t kMiB = 1024 * 1024;
  std::int64_t total = TreeSize(path);
  if (total < kMiB) return "";
  return " (" + std::to_string(total / 1024 / 1024) + " MB)";
}

std::vector<std::string> ListConnections(const fs::path& dir) {
  std::vector<fs::path> names;
  (void)SortedNames(dir, names);
  std::vector<std::string> profiles;
  for (const fs::path& name : names) {
    std::string text = platform::PathText(name);
    std::size_t dot = text.rfind('.');
    if (dot == std::string::npos || text.compare(dot, std::string::npos, ".json") != 0) continue;
    Result<platform::EntryInfo> info = platform::LinkStatus(dir / name);
    if (info && info->is_directory) continue;
    profiles.push_back(std::move(text));
  }
  return profiles;
}

Result<std::string> IndentedJson(const nlohmann::ordered_json& data) {
  try {
    return data.dump(1, '\t');
  } catch (const nlohmann::json::exception& e) {
    return Error{e.what()};
  }
}

std::optional<JsonWriteFailure> WriteJsonFileIndent(const nlohmann::ordered_json& data, const fs::path& path) {
  Result<std::string> bytes = IndentedJson(data);
  if (!bytes) return JsonWriteFailure{JsonWriteFailure::Step::kEncode, bytes.error()};
  Status written = platform::CreatePrivateFile(path, *bytes);
  if (!written) return JsonWriteFailure{JsonWriteFailure::Step::kWrite, written.error()};
  return std::nullopt;
}

Status ReplacePrivateFile(const fs::path& path, std::string_view bytes) {
  fs::path fresh = path;
  fresh += ".quill-new";
  // What an interrupted replacement left behind is no one's file.
  std::error_code ignored;
  fs::remove(fresh, ignored);
  if (Status made = platform::CreatePrivateFile(fresh, bytes); !made) return made;
  Status replaced = platform::RenameOver(fresh, path);
  if (!replaced) fs::remove(fresh, ignored);
  return replaced;
}

}  // namespace quill::local
