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

// Lists the tree below start_dir (in its listed form) level by level over
// the pool, each directory once, to the depth the walk may reach. Fetching
// stops where the walk will stop: at a listing past its bounds, at a failed
// listing where that ends the walk, and once the entries fetched pass
// entry_budget, also within a level: a hostile server's wide level of full
// listings is never held in memory beyond what a walk may yield. A listing it
// leaves out is asked for by the walk itself.
Fetched FetchAhead(SessionPool& pool, const WalkRules& rules, const std::string& start_dir, std::size_t entry_budget) {
  Fetched fetched;
  std::unordered_set<std::string> seen{start_dir};
  std::vector<std::string> level{start_dir};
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
  return fetched;
}

}  // namespace

Status WalkOverPool(SessionPool& pool, Remote& first, const std::string& start, const WalkVisitor& visit,
                    std::size_t fetch_budget) {
  const WalkRules rules = first.walk_rules();
  std::optional<EntryKind> start_kind;
  if (rules.passes_on_start) start_kind = first.KindOf(start);
  Fetched fetched;
  if (!rules.passes_on_start || start_kind == EntryKind::kDirectory) {
    fetched = FetchAhead(pool, rules, ListedForm(rules, start), fetch_budget);
  }
  return WalkRemoteTree(
      rules, start, visit, [&](const std::string&) { return start_kind; },
      [&](const std::string& dir) -> Listing {
        auto it = fetched.find(dir);
        if (it == fetched.end()) return first.ListDirectory(dir);
        Listing listing = std::move(it->second);
        fetched.erase(it);
        return listing;
      });
}

}  // namespace quill::sync
