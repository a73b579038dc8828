// What a run will do, decided before it does anything, from the release's
// log, the survey and the server's log: pure functions of those facts, with
// no server and no screen.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "profile/records.h"

namespace quill::sync {

// A set of paths that is also asked with string_views, with no string made
// for the look-up.
struct PathHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
};
using PathSet = std::unordered_set<std::string, PathHash, std::equal_to<>>;
// Paths whose bytes something else holds for as long as the set is used.
using PathViews = std::unordered_set<std::string_view>;

// The state of the server's log, which selects the synchronisation.
enum class LogState { kMissing, kChanged, kIdentical };

// Paths in byte order, each held once in one block of text the set owns: a
// release of hundreds of thousands of entries costs a view per path beyond
// its bytes, where a set of strings costs a node and an allocation or two
// each. Moving the set keeps every view it gave valid.
class SortedPaths {
 public:
  SortedPaths() = default;
  // prefix before each of paths, which are in byte order with no repeats.
  SortedPaths(std::string_view prefix, const std::vector<std::string_view>& paths);

  // The place of path in the order, when the set holds it.
  std::optional<std::size_t> find(std::string_view path) const;
  bool contains(std::string_view path) const { return find(path).has_value(); }
  std::size_t size() const { return views_.size(); }
  std::string_view operator[](std::size_t i) const { return views_[i]; }
  auto begin() const { return views_.begin(); }
  auto end() const { return views_.end(); }

 private:
  std::unique_ptr<char[]> text_;
  std::vector<std::string_view> views_;
};

// A release log's entries as remote paths below a web root. The digests are
// views into the log's entries: a LogPaths is used only while its log lives.
struct LogPaths {
  SortedPaths dirs;
  SortedPaths files;
  std::vector<std::string_view> digests;  // of files[i], its fingerprint

  std::optional<std::string_view> DigestOf(std::string_view file) const;
};

// The entries of log as paths below web_root; the two tree starts (archive,
// asset) are no entries of their own: the survey makes sure of them. Of a
// file the log lists twice, the last fingerprint counts.
LogPaths PathsOfLog(const ReleaseLog& log, std::string_view web_root);
// The paths view the log: one that is about to go is no log to view.
LogPaths PathsOfLog(ReleaseLog&& log, std::string_view web_root) = delete;

// What the survey found on the server. Of the release's own files only
// whether each was found is kept: a survey of a large release holds a bit
// per file, not another copy of its path. Every call names the same
// release files.
class Surveyed {
 public:
  void AddFile(std::string_view path, const SortedPaths& release_files);
  bool HasFile(std::string_view path, const SortedPaths& release_files) const;
  // The files found that the release does not list.
  const PathSet& other_files() const { return other_files_; }

  PathSet dirs;

 private:
  std::vector<bool> release_files_found_;
  PathSet other_files_;
};

// A file the run sends; path views the bytes of the release's LogPaths.
struct FileToSend {
  std::string_view path;
  bool update = false;  // sent as an update
};

struct RunPlan {
  std::vector<std::string> lost_files;    // to remove, in byte order
  std::vector<std::string> lost_dirs;     // to remove, deepest first (descending byte order)
  std::vector<std::string> dirs_to_make;  // ascending byte order
  std::vector<FileToSend> files_to_send;  // byte order, no repeats
  PathSet kept_dirs;                      // the surveyed directories the release keeps
  // What the run touches beside the lists above: the log itself, which the
  // run replaces, so that it never vouches for itself, and a leftover of it
  // taken off lost_files since.
  std::vector<std::string> touched_besides;

  // Whether the run removes, makes or sends path, or replaces it.
  bool Touches(std::string_view path) const;
  // Sends path too (as an update when update), or so when it is sent
  // already; path must outlive the plan's use.
  void Send(std::string_view path, bool update);
};

// Decides every removal, directory and file of the run: what the survey
// found and the release does not list goes; what the release lists and the
// server lacks (by the survey, or by the server's log when it differs) comes.
RunPlan PlanRun(LogState state, const LogPaths& local, const Surveyed& surveyed, const ReleaseLog& old_log,
                std::string_view web_root, const std::string& remote_log_path);

// The server's log before the run less every entry the run touches: written
// before the first change, so that the log never vouches for what changes.
// Nothing when the run touches nothing it lists: a large log is not copied
// to find so.
std::optional<ReleaseLog> LogBeforeChanges(const ReleaseLog& old_log, const RunPlan& plan, std::string_view web_root);

// The log of exactly what the server holds when not everything arrived: the
// entries of the old log the run left alone, plus the local entries of what
// the run confirmed (and the directories the survey found and kept).
ReleaseLog LogOfWhatTheServerHolds(const ReleaseLog& old_log, const ReleaseLog& local_log, const RunPlan& plan,
                                   const PathViews& confirmed, std::string_view web_root,
                                   const std::string& remote_log_path);

}  // namespace quill::sync
