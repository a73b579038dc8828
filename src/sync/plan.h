// What a run will do, decided before it does anything, from the release's
// log, the survey and the server's log: pure functions of those facts, with
// no server and no screen.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "profile/records.h"

namespace quill::sync {

using PathSet = std::unordered_set<std::string>;
using DigestTable = std::unordered_map<std::string, std::string>;

// The state of the server's log, which selects the synchronisation.
enum class LogState { kMissing, kChanged, kIdentical };

// A release log's entries as remote paths below a web root.
struct LogPaths {
  PathSet dirs;
  PathSet files;
  DigestTable digests;  // file -> its fingerprint
};

// The entries of log as paths below web_root; the two tree starts (archive,
// asset) are no entries of their own: the survey makes sure of them.
LogPaths PathsOfLog(const ReleaseLog& log, std::string_view web_root);

// What the survey found on the server.
struct Surveyed {
  PathSet dirs;
  PathSet files;
};

struct RunPlan {
  std::vector<std::string> lost_files;        // to remove, in byte order
  std::vector<std::string> lost_dirs;         // to remove, deepest first (descending byte order)
  std::vector<std::string> dirs_to_make;      // ascending byte order
  std::map<std::string, bool> files_to_send;  // path -> sent as an update; byte order
  PathSet touched;                            // every path the run removes, makes or sends, and the log itself
  PathSet kept_dirs;                          // the surveyed directories the release keeps
};

// Decides every removal, directory and file of the run: what the survey
// found and the release does not list goes; what the release lists and the
// server lacks (by the survey, or by the server's log when it differs) comes.
RunPlan PlanRun(LogState state, const LogPaths& local, const Surveyed& surveyed, const ReleaseLog& old_log,
                std::string_view web_root, const std::string& remote_log_path);

// The server's log before the run less every entry the run touches: written
// before the first change, so that the log never vouches for what changes.
ReleaseLog LogBeforeChanges(const ReleaseLog& old_log, const PathSet& touched, std::string_view web_root);

// The log of exactly what the server holds when not everything arrived: the
// entries of the old log the run left alone, plus the local entries of what
// the run confirmed (and the directories the survey found and kept).
ReleaseLog LogOfWhatTheServerHolds(const ReleaseLog& old_log, const ReleaseLog& local_log, const RunPlan& plan,
                                   const PathSet& confirmed, std::string_view web_root,
                                   const std::string& remote_log_path);

}  // namespace quill::sync
