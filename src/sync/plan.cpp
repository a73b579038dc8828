/*
 * Turns release logs into sorted path sets below a web root, records which of those paths a survey
 * found, and from both decides a RunPlan of removals, directories and sends. PathsOfLog builds
 * LogPaths whose SortedPaths are searched by binary search, and Surveyed is keyed by positions in
 * those same sets. PlanRun keeps each RunPlan list sorted, because Touches relies on that order.
 * The two log builders filter the server's old log by Touches, so they need the finished plan.
 */
#include "sync/plan.h"

#include <algorithm>
#include <functional>
#include <iterator>

namespace quill::sync {

namespace {

// The two are joined with no separator, so web_root carries its own trailing slash: "www/" and "a"
// give "www/a".
std::string Below(std::string_view web_root, std::string_view path) {
  std::string out(web_root);
  out.append(path);
  return out;
}

}  // namespace

SortedPaths::SortedPaths(std::string_view prefix, const std::vector<std::string_view>& paths) {
  std::size_t total = 0;
  for (std::string_view path : paths) total += prefix.size() + path.size();
  // One block holds every path; each view points into it, so moving the unique_ptr leaves the
  // views valid. With prefix "www/" and paths {"a", "bc"}, total is 11 and the views cover 5 and 6
  // bytes.
  text_ = std::make_unique<char[]>(total);
  views_.reserve(paths.size());
  char* at = text_.get();
  for (std::string_view path : paths) {
    const char* start = at;
    at = std::copy(prefix.begin(), prefix.end(), at);
    at = std::copy(path.begin(), path.end(), at);
    views_.emplace_back(start, static_cast<std::size_t>(at - start));
  }
}

std::optional<std::size_t> SortedPaths::find(std::string_view path) const {
  // lower_bound needs views_ sorted; adding the same prefix to every path keeps the input's byte
  // order.
  auto it = std::lower_bound(views_.begin(), views_.end(), path);
  if (it == views_.end() || *it != path) return std::nullopt;
  return static_cast<std::size_t>(it - views_.begin());
}

std::optional<std::string_view> LogPaths::DigestOf(std::string_view file) const {
  if (std::optional<std::size_t> at = files.find(file)) return digests[*at];
  return std::nullopt;
}

LogPaths PathsOfLog(const ReleaseLog& log, std::string_view web_root) {
  std::vector<std::string_view> dirs;
  std::vector<const LogEntry*> files;
  for (const LogEntry& entry : log) {
    // The two tree starts are never entries of their own.
    if (entry.path == "archive" || entry.path == "asset") continue;
    // An entry without a fingerprint counts as a directory.
    if (entry.md5.empty()) {
      dirs.push_back(entry.path);
    } else {
      files.push_back(&entry);
    }
  }
  std::sort(dirs.begin(), dirs.end());
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  // Of a file listed twice the last entry counts: it comes last once sorted.
  std::stable_sort(files.begin(), files.end(), [](const LogEntry* a, const LogEntry* b) { return a->path < b->path; });
  std::vector<std::string_view> file_paths;
  LogPaths paths;
  file_paths.reserve(files.size());
  paths.digests.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Skips every copy of a path except the last of its run.
    if (i + 1 < files.size() && files[i + 1]->path == files[i]->path) continue;
    file_paths.push_back(files[i]->path);
    paths.digests.push_back(files[i]->md5);
  }
  paths.dirs = SortedPaths(web_root, dirs);
  paths.files = SortedPaths(web_root, file_paths);
  return paths;
}

void Surveyed::AddFile(std::string_view path, const SortedPaths& release_files) {
  if (std::optional<std::size_t> at = release_files.find(path)) {
    // The bits are sized on the first release file found; HasFile treats a position past the end
    // as not found.
    if (release_files_found_.size() != release_files.size()) release_files_found_.resize(release_files.size());
    release_files_found_[*at] = true;
  } else {
    other_files_.emplace(path);
  }
}

bool Surveyed::HasFile(std::string_view path, const SortedPaths& release_files) const {
  if (std::optional<std::size_t> at = release_files.find(path)) {
    return *at < release_files_found_.size() && release_files_found_[*at];
  }
  return other_files_.contains(path);
}

namespace {

bool BySendPath(const FileToSend& a, std::string_view b) { return a.path < b; }

}  // namespace

bool RunPlan::Touches(std::string_view path) const {
  auto sorted_has = [path](const std::vector<std::string>& paths, auto order) {
    // The lists are searched in their own orders, and lost_dirs is descending, so it needs
    // std::greater.
    return std::binary_search(paths.begin(), paths.end(), path, order);
  };
  if (sorted_has(lost_files, std::less<>()) || sorted_has(lost_dirs, std::greater<>()) ||
      sorted_has(dirs_to_make, std::less<>())) {
    return true;
  }
  auto sent = std::lower_bound(files_to_send.begin(), files_to_send.end(), path, BySendPath);
  if (sent != files_to_send.end() && sent->path == path) return true;
  // touched_besides is not kept sorted, so it is searched linearly.
  return std::find(touched_besides.begin(), touched_besides.end(), path) != touched_besides.end();
}

void RunPlan::Send(std::string_view path, bool update) {
  auto at = std::lower_bound(files_to_send.begin(), files_to_send.end(), path, BySendPath);
  if (at != files_to_send.end() && at->path == path) {
    at->update = update;
  } else {
    // Inserting at the lower bound keeps files_to_send in byte order with no repeats.
    files_to_send.insert(at, {path, update});
  }
}

RunPlan PlanRun(LogState state, const LogPaths& local, const Surveyed& surveyed, const ReleaseLog& old_log,
                std::string_view web_root, const std::string& remote_log_path) {
  RunPlan plan;
  // Every file the survey found beside the release's own goes.
  plan.lost_files.assign(surveyed.other_files().begin(), surveyed.other_files().end());
  std::sort(plan.lost_files.begin(), plan.lost_files.end());
  for (const std::string& path : surveyed.dirs) {
    if (local.dirs.contains(path)) {
      plan.kept_dirs.insert(path);
    } else {
      plan.lost_dirs.push_back(path);
    }
  }
  // Descending byte order puts every directory after the directories below it.
  std::sort(plan.lost_dirs.begin(), plan.lost_dirs.end(), std::greater<>());

  // What the server holds: as the survey found it, or, when the server's
  // log differs from the release's, as that log lists it.
  LogPaths old;
  if (state == LogState::kChanged) {
    old = PathsOfLog(old_log, web_root);
    // A file missing from the server's log is sent new; one whose fingerprint differs is sent as
    // an update.
    for (std::size_t i = 0; i < local.files.size(); ++i) {
      std::optional<std::string_view> listed = old.DigestOf(local.files[i]);
      if (!listed) {
        plan.files_to_send.push_back({local.files[i], false});
      } else if (*listed != local.digests[i]) {
        plan.files_to_send.push_back({local.files[i], true});
      }
    }
  } else {
    if (state == LogState::kMissing) plan.files_to_send.reserve(local.files.size());
    for (std::string_view path : local.files) {
      // kMissing sends every file; kIdentical sends only those the survey did not find.
      // local.files is sorted, so files_to_send stays sorted.
      if (state == LogState::kMissing || !surveyed.HasFile(path, local.files)) plan.files_to_send.push_back({path});
    }
  }
  for (std::string_view path : local.dirs) {
    const bool present = state == LogState::kChanged ? old.dirs.contains(path) : plan.kept_dirs.contains(path);
    // local.dirs is sorted, so dirs_to_make comes out ascending.
    if (!present) plan.dirs_to_make.emplace_back(path);
  }
  plan.files_to_send.shrink_to_fit();
  // The remote log is marked touched, so its own entry is dropped from every log built from this
  // plan.
  plan.touched_besides.push_back(remote_log_path);
  return plan;
}

std::optional<ReleaseLog> LogBeforeChanges(const ReleaseLog& old_log, const RunPlan& plan, std::string_view web_root) {
  const auto is_touched = [&](const LogEntry& entry) { return plan.Touches(Below(web_root, entry.path)); };
  // Returns early so that an untouched log is never copied.
  if (std::none_of(old_log.begin(), old_log.end(), is_touched)) return std::nullopt;
  ReleaseLog kept;
  std::remove_copy_if(old_log.begin(), old_log.end(), std::back_inserter(kept), is_touched);
  return kept;
}

ReleaseLog LogOfWhatTheServerHolds(const ReleaseLog& old_log, const ReleaseLog& local_log, const RunPlan& plan,
                                   const PathViews& confirmed, std::string_view web_root,
                                   const std::string& remote_log_path) {
  ReleaseLog log;
  PathSet listed;
  for (const LogEntry& entry : old_log) {
    std::string key = Below(web_root, entry.path);
    // An old entry the run touches is dropped here; it returns below only if the run confirmed it.
    if (plan.Touches(key)) continue;
    listed.insert(std::move(key));
    log.push_back(entry);
  }
  for (const LogEntry& entry : local_log) {
    std::string key = Below(web_root, entry.path);
    // A directory the survey found and kept is there as the release has it.
    const bool holds = confirmed.contains(key) || (entry.md5.empty() && plan.kept_dirs.contains(key));
    // The insert drops a local entry already listed, whether by the old log or by an earlier local
    // entry, and the remote log never lists itself.
    if (holds && key != remote_log_path && listed.insert(std::move(key)).second) log.push_back(entry);
  }
  return log;
}

}  // namespace quill::sync
