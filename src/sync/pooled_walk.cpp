#include "sync/pooled_walk.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sync/limits.h"
#include "sync/tree_walk.h"

namespace quill::sync {

namespace {

std::size_t EntriesOf(const Listing& listing) {
  return listing.ok() && listing.value().has_value() ? listing.value()->size() : 0;
}

}  // namespace

PooledSurvey::Fetched PooledSurvey::Fetched::Keep(const std::string& dir, Listing listing) {
  Fetched kept{std::move(listing), dir};
  if (kept.prefix.empty() || kept.prefix.back() != '/') kept.prefix += '/';
  if (!kept.listing.ok() || !kept.listing->has_value()) return kept;
  std::vector<RemoteEntry>& entries = **kept.listing;
  const bool below = std::all_of(entries.begin(), entries.end(), [&](const RemoteEntry& entry) {
    return entry.path.size() > kept.prefix.size() && entry.path.starts_with(kept.prefix);
  });
  if (!below) {
    kept.prefix.clear();
    return kept;
  }
  for (RemoteEntry& entry : entries) {
    entry.path.erase(0, kept.prefix.size());
    entry.path.shrink_to_fit();
  }
  return kept;
}

Listing PooledSurvey::Fetched::Take() && {
  if (!prefix.empty() && listing.ok() && listing->has_value()) {
    for (RemoteEntry& entry : **listing) entry.path.insert(0, prefix);
  }
  return std::move(listing);
}

// Keeps the listings fetched ahead, each directory once, to the depth a walk
// may reach. Fetching stops where the walks will stop: at a listing past its
// bounds, at a failed listing where that ends a walk, and once the entries
// fetched pass the budget, also within a level: a hostile server's wide
// level of full listings is never held in memory beyond what the walks may
// yield. A listing it leaves out is asked for by the walk itself.
class PooledSurvey::Fetcher {
 public:
  Fetcher(const WalkRules& rules, std::size_t entry_budget, std::unordered_map<std::string, Fetched>& fetched)
      : rules_(rules), entry_budget_(entry_budget), fetched_(fetched) {}

  std::shared_ptr<std::atomic<std::size_t>> entries() const { return entries_; }

  // Keeps dir's listing and adds the directories in it to next.
  void Keep(const std::string& dir, Listing listing, std::vector<std::string>& next) {
    seen_.insert(dir);
    if (!listing.ok() || (!listing->has_value() && rules_.failed_listing_ends_walk)) stop_ = true;
    if (entries_->load() > entry_budget_) stop_ = true;
    if (listing.ok() && listing->has_value() && !stop_) {
      for (const RemoteEntry& entry : **listing) {
        if (entry.kind != EntryKind::kDirectory) continue;
        std::string below = ListedForm(rules_, entry.path);
        if (seen_.insert(below).second) next.push_back(std::move(below));
      }
    }
    fetched_.emplace(dir, Fetched::Keep(dir, std::move(listing)));
  }

  // Lists level after level over the pool, level being at depth; alongside
  // goes first with the first of them, or alone when there is none.
  void FetchLevels(SessionPool& pool, std::vector<std::string> level, std::size_t depth,
                   std::vector<PlannedOperation> alongside) {
    for (; !level.empty() && depth <= kMaxWalkDepth && !stop_; ++depth) {
      std::vector<std::shared_ptr<std::optional<Listing>>> results;
      std::vector<PlannedOperation> batch = std::move(alongside);
      alongside.clear();
      const std::size_t first_listing = batch.size();
      for (const std::string& dir : level) {
        auto result = std::make_shared<std::optional<Listing>>();
        results.push_back(result);
        PlannedOperation listing;
        listing.run = [dir, result, entries = entries_, budget = entry_budget_](Remote& session) -> Applier {
          if (entries->load() > budget) return [] {};
          auto listed = std::make_shared<Listing>(session.ListDirectory(dir));
          *entries += EntriesOf(*listed);
          return [result, listed] { result->emplace(std::move(*listed)); };
        };
        listing.not_attempted = [] {};  // the walk asks for it itself
        batch.push_back(std::move(listing));
      }
      pool.Run(
          std::move(batch), [] {},
          [&level, first_listing](std::size_t index) -> std::optional<NextRequest> {
            if (index < first_listing) return std::nullopt;
            return NextRequest{NextRequest::Kind::kList, level[index - first_listing]};
          });

      std::vector<std::string> next;
      for (std::size_t i = 0; i < level.size(); ++i) {
        if (results[i]->has_value()) Keep(level[i], std::move(**results[i]), next);
      }
      level = std::move(next);
    }
    if (!alongside.empty()) pool.Run(std::move(alongside), [] {});
  }

 private:
  const WalkRules& rules_;
  std::size_t entry_budget_;
  std::unordered_map<std::string, Fetched>& fetched_;
  std::unordered_set<std::string> seen_;
  std::shared_ptr<std::atomic<std::size_t>> entries_ = std::make_shared<std::atomic<std::size_t>>(0);
  bool stop_ = false;
};

PooledSurvey::PooledSurvey(SessionPool& pool, Remote& first, const std::vector<std::string>& starts,
                           std::vector<PlannedOperation> alongside, std::size_t fetch_budget)
    : first_(first),
      rules_(first.walk_rules()),
      starts_(starts),
      start_kinds_(starts.size()),
      made_(starts.size(), false) {
  Fetcher fetcher(rules_, fetch_budget * starts_.size(), fetched_);

  // The starts first, each made sure of and listed on one session.
  std::vector<std::shared_ptr<std::optional<TreeStart>>> opened;
  std::vector<PlannedOperation> batch;
  for (const std::string& start : starts_) {
    auto result = std::make_shared<std::optional<TreeStart>>();
    opened.push_back(result);
    PlannedOperation open;
    open.run = [start, result, entries = fetcher.entries()](Remote& session) -> Applier {
      auto tree_start = std::make_shared<TreeStart>(session.OpenTreeStart(start));
      if (tree_start->listing) *entries += EntriesOf(*tree_start->listing);
      return [result, tree_start] { result->emplace(std::move(*tree_start)); };
    };
    open.not_attempted = [] {};
    batch.push_back(std::move(open));
  }
  pool.Run(std::move(batch), [] {});

  std::vector<std::string> level;
  for (std::size_t i = 0; i < starts_.size(); ++i) {
    // Not started once the pool stopped: asked here, where it fails at once.
    if (!opened[i]->has_value()) opened[i]->emplace(first_.OpenTreeStart(starts_[i]));
    TreeStart& tree_start = **opened[i];
    made_[i] = tree_start.made;
    start_kinds_[i] = tree_start.kind;
    if (tree_start.listing) fetcher.Keep(ListedForm(rules_, starts_[i]), std::move(*tree_start.listing), level);
  }
  // What goes alongside waits for no listing, but a level waits for all its
  // batch holds: it goes among the listings of the first level below the
  // starts, which there are most of, instead of beside the two starts.
  fetcher.FetchLevels(pool, std::move(level), 1, std::move(alongside));
}

Status PooledSurvey::Walk(std::size_t tree, const WalkVisitor& visit) {
  const std::optional<EntryKind> start_kind = start_kinds_[tree];
  return WalkRemoteTree(
      rules_, starts_[tree], visit, [&](const std::string&) { return start_kind; },
      [&](const std::string& dir) -> Listing {
        auto it = fetched_.find(dir);
        if (it == fetched_.end()) return first_.ListDirectory(dir);
        Listing listing = std::move(it->second).Take();
        fetched_.erase(it);
        return listing;
      });
}

}  // namespace quill::sync
