// The check of the server itself that --verify adds to a run: the survey's
// listings of the trees are reused, the release's other directories and the
// web root are listed once each beside them, and every file the server's log
// vouches for is compared with the local file. What is missing or differs is
// planned like any other file the run sends, so it goes up under its
// temporary name, shows the usual line, and leaves the server's log first.
#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "base/ascii.h"
#include "base/md5.h"
#include "sync/engine.h"
#include "sync/tree_walk.h"

namespace quill::sync {

namespace {

// Whether path lies below one of the surveyed trees of the web root
// web_root, or is one.
bool InSurveyedTree(std::string_view path, const std::string& web_root) {
  for (std::string_view tree : {"archive", "asset"}) {
    const std::string start = web_root + std::string(tree);
    if (path == start || path.starts_with(start + "/")) return true;
  }
  return false;
}

// The directory part of a remote path, as the listing of its directory is
// noted: empty for a path in the web root "/" or in the login directory.
std::string ParentKey(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// A read back may find the file grown since it was listed: it differs then,
// whatever it holds. A transfer far beyond what was listed is no file worth
// reading to its end.
std::size_t ReadBackBound(std::uint64_t size) {
  const std::uint64_t bound = 2 * size + (std::uint64_t{1} << 20);
  return static_cast<std::size_t>(std::min<std::uint64_t>(bound, std::numeric_limits<std::size_t>::max()));
}

// What a check asked of the server found of one file.
enum class Found { kSame, kMissing, kDiffers };

}  // namespace

std::vector<Engine::CheckedDir> Engine::CheckedDirs() const {
  const WalkRules rules = remote_->walk_rules();
  std::vector<CheckedDir> dirs;
  // The web root in the form that lists it: the login directory is ".".
  const std::string root_key = ParentKey(WebRoot("x"));
  const std::string root_listed = web_root_dir_.empty() ? "." : web_root_dir_ == "/" ? "/" : root_key;
  dirs.push_back({root_key, ListedForm(rules, root_listed)});
  std::vector<std::string> others;
  for (std::string_view dir : local_.dirs) {
    if (!InSurveyedTree(dir, web_root_dir_)) others.emplace_back(dir);
  }
  for (std::string& dir : others) {
    std::string listed = ListedForm(rules, dir);
    dirs.push_back({std::move(dir), std::move(listed)});
  }
  return dirs;
}

std::vector<PlannedOperation> Engine::CheckListings() {
  std::vector<PlannedOperation> listings;
  for (CheckedDir& dir : CheckedDirs()) {
    PlannedOperation listing;
    listing.run = [this, dir](Remote& session) -> Applier {
      auto listed = std::make_shared<Listing>(session.ListDirectory(dir.listed));
      return [this, key = dir.key, listed] { NoteChecked(key, *listed); };
    };
    listing.not_attempted = [] {};  // what it holds is asked for one by one
    listings.push_back(std::move(listing));
  }
  return listings;
}

void Engine::NoteChecked(const std::string& key, const Listing& listing) {
  listed_dirs_.insert(key);
  if (!listing.ok()) {
    unlisted_dirs_.insert(key);
    return;
  }
  if (!listing->has_value()) return;  // not there: neither is anything in it
  // Only the release's own paths are kept: a hostile listing costs no
  // memory beyond the release.
  for (const RemoteEntry& entry : **listing) {
    if (entry.kind == EntryKind::kFile && local_.files.contains(entry.path)) {
      checked_files_[entry.path] = entry.size;
    } else if (entry.kind == EntryKind::kDirectory && local_.dirs.contains(entry.path)) {
      checked_dirs_.insert(entry.path);
    }
  }
}

void Engine::NoteSurveyed(const RemoteEntry& entry) {
  if (local_.files.contains(entry.path)) checked_files_[entry.path] = entry.size;
}

void Engine::CheckServer() {
  summary_.verified = true;
  // What the server's log vouches for as the release has it: everything
  // when the logs are identical, nothing when there is no log.
  const LogPaths vouched = PathsOfLog(OldLog(), web_root_dir_);
  // A directory whose listing never came is asked about with what it holds.
  for (const CheckedDir& dir : CheckedDirs()) {
    if (!listed_dirs_.contains(dir.key)) unlisted_dirs_.insert(dir.key);
  }
  for (std::string_view dir : local_.dirs) {
    if (!vouched.dirs.contains(dir)) continue;
    if (InSurveyedTree(dir, web_root_dir_)) {
      if (!surveyed_.dirs.contains(dir)) missing_dirs_.emplace_back(dir);
    } else if (checked_dirs_.contains(dir)) {
      // Found beside the trees, it stands as found, as one the survey found.
      surveyed_.dirs.emplace(dir);
    } else if (!unlisted_dirs_.contains(ParentKey(dir))) {
      missing_dirs_.emplace_back(dir);
    }
  }

  struct Asked {
    std::string path;
    std::uint64_t size;
    std::optional<std::string> md5;  // compared when the size is the local one
    bool ask_size;
  };
  std::vector<Asked> asked;
  for (std::size_t i = 0; i < vouched.files.size(); ++i) {
    const std::string path(vouched.files[i]);
    const std::optional<std::string_view> local_digest = local_.DigestOf(path);
    if (path == remote_log_path_ || !local_digest) continue;
    if (*local_digest != vouched.digests[i]) continue;
    // A local file that cannot be read is no file to compare with; sending
    // it reports why.
    Result<LocalFile> local = OpenReleaseFile(path);
    if (!local.ok()) continue;
    const std::uint64_t size = static_cast<std::uint64_t>(std::max<long long>(local->size(), 0));
    ++summary_.verified_files;
    std::optional<std::string> md5;
    const std::string_view digest = *local_digest;
    if (in_.verify == VerifyMode::kContent && IsMd5Hex(digest)) {
      md5 = std::string(digest);
      std::transform(md5->begin(), md5->end(), md5->begin(), [](char c) { return AsciiLower(c); });
    }
    auto found = checked_files_.find(path);
    if (found == checked_files_.end() && !unlisted_dirs_.contains(ParentKey(path))) {
      repairs_[path] = false;
    } else if (found != checked_files_.end() && found->second && *found->second != size) {
      repairs_[path] = true;
    } else if (found == checked_files_.end() || !found->second || md5) {
      asked.push_back({path, size, std::move(md5), found == checked_files_.end() || !found->second});
    } else {
      surveyed_.AddFile(path, local_.files);
    }
  }

  // What the listings left open is asked of the server, over the sessions.
  std::vector<PlannedOperation> batch;
  batch.reserve(asked.size());
  for (Asked& ask : asked) {
    PlannedOperation check;
    check.run = [this, ask](Remote& session) -> Applier {
      Found found = Found::kSame;
      bool present = true;
      std::optional<DigestMethod> method;
      if (ask.ask_size) {
        Result<std::uint64_t> size = session.SizeOf(ask.path);
        present = size.ok() || !size.IsNotFound();
        // A file the server will not tell about is sent again: only what
        // it vouches for is left alone.
        if (!size.ok() || *size != ask.size) found = present ? Found::kDiffers : Found::kMissing;
      }
      if (found == Found::kSame && ask.md5) {
        Result<FileDigest> digest = session.DigestOf(ask.path, ReadBackBound(ask.size));
        if (digest.IsNotFound()) {
          found = Found::kMissing;
        } else if (!digest.ok() || digest->md5 != *ask.md5) {
          found = Found::kDiffers;
        }
        if (digest.ok()) method = digest->method;
      }
      return [this, path = ask.path, found, method] {
        if (method) summary_.digest_methods.insert(*method);
        if (found == Found::kSame) {
          surveyed_.AddFile(path, local_.files);
        } else {
          repairs_[path] = found == Found::kDiffers;
        }
      };
    };
    check.not_attempted = [] {};  // the run is stopping: nothing more is sent
    batch.push_back(std::move(check));
  }
  RunOperations(std::move(batch));
  summary_.differed_files = repairs_.size();
}

void Engine::PlanRepairs() {
  // Every repair is a release file: the plan's path views the release's
  // bytes, as the rest of the plan's do.
  for (const auto& [path, present] : repairs_) plan_.Send(local_.files[*local_.files.find(path)], present);
  for (const std::string& dir : missing_dirs_) {
    if (std::find(plan_.dirs_to_make.begin(), plan_.dirs_to_make.end(), dir) == plan_.dirs_to_make.end())
      plan_.dirs_to_make.push_back(dir);
  }
  std::sort(plan_.dirs_to_make.begin(), plan_.dirs_to_make.end());
}

}  // namespace quill::sync
