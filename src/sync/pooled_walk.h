// The survey's walk over several sessions: the directories of one level of
// the tree are listed at once over the pool, then the walk runs as
// WalkRemoteTree runs on one session, from the listings fetched ahead. So it
// passes on the same entries in the same order, reaches the same bounds with
// the same errors, and lists each directory once, as the one-session walk.
#pragma once

#include <string>

#include "base/result.h"
#include "sync/limits.h"
#include "sync/remote.h"
#include "sync/session_pool.h"

namespace quill::sync {

// Walks the tree at start as first.WalkTree would. first is the pool's own
// first session, asked on the calling thread between the pool's batches.
// Listings are fetched ahead until they hold more than fetch_budget entries.
Status WalkOverPool(SessionPool& pool, Remote& first, const std::string& start, const WalkVisitor& visit,
                    std::size_t fetch_budget = kMaxWalkEntries);

}  // namespace quill::sync
