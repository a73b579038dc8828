// The survey's walk over several sessions: the directories of one level of
// the trees are listed at once over the pool, then each walk runs as
// WalkRemoteTree runs on one session, from the listings fetched ahead. So it
// passes on the same entries in the same order, reaches the same bounds with
// the same errors, and lists each directory once, as the one-session walk.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "sync/limits.h"
#include "sync/remote.h"
#include "sync/session_pool.h"

namespace quill::sync {

// The survey of several trees over the pool: each start is made sure of and
// listed at once (Remote::OpenTreeStart), then the listings below them are
// fetched ahead, level by level, and each tree is walked on its own from
// them, as first.WalkTree would walk it.
class PooledSurvey {
 public:
  // Opens the trees at starts and fetches them ahead, until the listings
  // hold more than fetch_budget entries for each tree. The operations
  // alongside (requests the run needs anyway and that depend on no listing)
  // go with the first level below the starts, or after the starts when
  // there is none. first is the pool's own first session, asked on the
  // calling thread between the pool's batches.
  PooledSurvey(SessionPool& pool, Remote& first, const std::vector<std::string>& starts,
               std::vector<PlannedOperation> alongside = {}, std::size_t fetch_budget = kMaxWalkEntries);

  // Whether the start of starts[tree] was made just now: it is new, hence
  // empty, and is not walked.
  bool made(std::size_t tree) const { return made_[tree]; }

  // Walks the tree at starts[tree] as first.WalkTree would walk it.
  Status Walk(std::size_t tree, const WalkVisitor& visit);

  // A listing fetched ahead, held until its walk takes it: a level may list
  // hundreds of thousands of entries, so each entry keeps its name below the
  // directory, not its whole path (when every entry is named below it).
  struct Fetched {
    Listing listing;
    std::string prefix;  // what each entry's path lost: the directory and a "/"

    static Fetched Keep(const std::string& dir, Listing listing);
    Listing Take() &&;
  };

 private:
  class Fetcher;

  Remote& first_;
  WalkRules rules_;
  std::vector<std::string> starts_;
  std::vector<std::optional<EntryKind>> start_kinds_;
  std::vector<char> made_;
  std::unordered_map<std::string, Fetched> fetched_;
};

}  // namespace quill::sync
