#include "sync/pooled_walk.h"

#include <atomic>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sync/limits.h"
#include "sync/tree_walk.h"

namespace quill::sync {

namespace {

using Fetched = std::unordered_map<std::string, Listing>;

// Lists the trees below start_dirs (in their listed form) level by level over
// the pool, each directory once, to the depth a walk may reach; alongside
// goes with the first level. Fetching stops where the walks will stop: at a
// listing past its bounds, at a failed listing where that ends a walk, and
// once the entries fetched pass entry_budget, also within a level: a hostile
// server's wide level of full listings is never held in memory beyond what
// the walks may yield. A listing it leaves out is asked for by the walk
// itself.
Fetched FetchAhead(SessionPool& pool, const WalkRules& rules, const std::vector<std::string>& start_dirs,
                   std::vector<PlannedOperation> alongside, std::size_t entry_budget) {
  Fetched fetched;
  std::unordered_set<std::string> seen;
  std::vector<std::string> level;
  for (const std::string& dir : start_dirs) {
    if (seen.insert(dir).second) level.push_back(dir);
  }
  auto entries = std::make_shared<std::atomic<std::size_t>>(0);
  bool stop = false;
  for (std::size_t depth = 0; !level.empty() && depth <= kMaxWalkDepth && !stop; ++depth) {
    std::vector<std::shared_ptr<std::optional<Listing>>> results;
    std::vector<PlannedOperation> batch;
    for (const std::string& dir : level) {
      auto result = std::make_shared<std::optional<Listing>>();
      results.push_back(result);
      PlannedOperation listing;
      listing.run = [dir, result, entries, entry_budget](Remote& session) -> Applier {
        if (entries->load() > entry_budget) return [] {};
        auto listed = std::make_shared<Listing>(session.ListDirectory(dir));
        if (listed->ok() && listed->value().has_value()) *entries += listed->value()->size();
        return [result, listed] { result->emplace(std::move(*listed)); };
      };
      listing.not_attempted = [] {};  // the walk asks for it itself
      batch.push_back(std::move(listing));
    }
    for (PlannedOperation& operation : alongside) batch.push_back(std::move(operation));
    alongside.clear();
    pool.Run(std::move(batch), [] {});

    std::vector<std::string> next;
    for (std::size_t i = 0; i < level.size(); ++i) {
      if (!results[i]->has_value()) continue;
      Listing& listing = **results[i];
      if (!listing.ok() || (!listing->has_value() && rules.failed_listing_ends_walk)) stop = true;
      if (entries->load() > entry_budget) stop = true;
      if (listing.ok() && listing->has_value() && !stop) {
        for (const RemoteEntry& entry : **listing) {
          if (entry.kind != EntryKind::kDirectory) continue;
          std::string dir = ListedForm(rules, entry.path);
          if (seen.insert(dir).second) next.push_back(std::move(dir));
        }
      }
      fetched.emplace(level[i], std::move(listing));
    }
    level = std::move(next);
  }
  // Nothing to list: what goes alongside still goes.
  if (!alongside.empty()) pool.Run(std::move(alongside), [] {});
  return fetched;
}

}  // namespace

PooledSurvey::PooledSurvey(SessionPool& pool, Remote& first, const std::vector<std::string>& starts,
                           std::vector<PlannedOperation> alongside, std::size_t fetch_budget)
    : first_(first), rules_(first.walk_rules()), starts_(starts), start_kinds_(starts.size()) {
  std::vector<std::string> start_dirs;
  for (std::size_t i = 0; i < starts_.size(); ++i) {
    if (rules_.passes_on_start) start_kinds_[i] = first_.KindOf(starts_[i]);
    if (!rules_.passes_on_start || start_kinds_[i] == EntryKind::kDirectory) {
      start_dirs.push_back(ListedForm(rules_, starts_[i]));
    }
  }
  fetched_ = FetchAhead(pool, rules_, start_dirs, std::move(alongside), fetch_budget * starts_.size());
}

Status PooledSurvey::Walk(std::size_t tree, const WalkVisitor& visit) {
  const std::optional<EntryKind> start_kind = start_kinds_[tree];
  return WalkRemoteTree(
      rules_, starts_[tree], visit, [&](const std::string&) { return start_kind; },
      [&](const std::string& dir) -> Listing {
        auto it = fetched_.find(dir);
        if (it == fetched_.end()) return first_.ListDirectory(dir);
        Listing listing = std::move(it->second);
        fetched_.erase(it);
        return listing;
      });
}

}  // namespace quill::sync
