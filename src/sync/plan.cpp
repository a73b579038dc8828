#include "sync/plan.h"

#include <algorithm>
#include <functional>

namespace quill::sync {

namespace {

std::string Below(std::string_view web_root, std::string_view path) {
  std::string out(web_root);
  out.append(path);
  return out;
}

}  // namespace

LogPaths PathsOfLog(const ReleaseLog& log, std::string_view web_root) {
  LogPaths paths;
  for (const LogEntry& entry : log) {
    if (entry.path == "archive" || entry.path == "asset") continue;
    std::string key = Below(web_root, entry.path);
    if (entry.md5.empty()) {
      paths.dirs.insert(std::move(key));
    } else {
      paths.files.insert(key);
      paths.digests[std::move(key)] = entry.md5;
    }
  }
  return paths;
}

RunPlan PlanRun(LogState state, const LogPaths& local, const Surveyed& surveyed, const ReleaseLog& old_log,
                std::string_view web_root, const std::string& remote_log_path) {
  RunPlan plan;
  for (const std::string& path : surveyed.files) {
    if (!local.files.contains(path)) plan.lost_files.push_back(path);
  }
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
  const PathSet* present_dirs = &plan.kept_dirs;
  LogPaths old;
  if (state == LogState::kChanged) {
    old = PathsOfLog(old_log, web_root);
    present_dirs = &old.dirs;
    for (const auto& [path, digest] : local.digests) {
      auto listed = old.digests.find(path);
      if (listed == old.digests.end()) {
        plan.files_to_send[path] = false;
      } else if (listed->second != digest) {
        plan.files_to_send[path] = true;
      }
    }
  } else {
    for (const std::string& path : local.files) {
      if (state == LogState::kMissing || !surveyed.files.contains(path)) plan.files_to_send[path] = false;
    }
  }
  for (const std::string& path : local.dirs) {
    if (!present_dirs->contains(path)) plan.dirs_to_make.push_back(path);
  }
  std::sort(plan.dirs_to_make.begin(), plan.dirs_to_make.end());

  for (const auto* paths : {&plan.lost_files, &plan.lost_dirs, &plan.dirs_to_make}) {
    plan.touched.insert(paths->begin(), paths->end());
  }
  for (const auto& [path, update] : plan.files_to_send) plan.touched.insert(path);
  // The log itself is replaced by the run, so it never vouches for itself.
  plan.touched.insert(remote_log_path);
  return plan;
}

ReleaseLog LogBeforeChanges(const ReleaseLog& old_log, const PathSet& touched, std::string_view web_root) {
  ReleaseLog kept;
  for (const LogEntry& entry : old_log) {
    if (!touched.contains(Below(web_root, entry.path))) kept.push_back(entry);
  }
  return kept;
}

ReleaseLog LogOfWhatTheServerHolds(const ReleaseLog& old_log, const ReleaseLog& local_log, const RunPlan& plan,
                                   const PathSet& confirmed, std::string_view web_root,
                                   const std::string& remote_log_path) {
  ReleaseLog log;
  PathSet listed;
  for (const LogEntry& entry : old_log) {
    std::string key = Below(web_root, entry.path);
    if (plan.touched.contains(key)) continue;
    listed.insert(std::move(key));
    log.push_back(entry);
  }
  for (const LogEntry& entry : local_log) {
    std::string key = Below(web_root, entry.path);
    // A directory the survey found and kept is there as the release has it.
    const bool holds = confirmed.contains(key) || (entry.md5.empty() && plan.kept_dirs.contains(key));
    if (holds && key != remote_log_path && listed.insert(std::move(key)).second) log.push_back(entry);
  }
  return log;
}

}  // namespace quill::sync
