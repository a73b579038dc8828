// The one walk of a remote tree, whatever the transport: each protocol gives
// only its listing of one directory and its WalkRules, and the walk keeps
// the rules every survey needs (each directory once, to kMaxWalkDepth below
// the start, kMaxWalkEntries entries at most, a reached bound ends it with an
// error that names the bound).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "sync/remote.h"

namespace quill::sync {

// Lists one directory for a walk: the remote's own ListDirectory, or
// listings fetched ahead over several sessions.
using DirectoryLister = std::function<Listing(const std::string& dir)>;
// Tells what the start of a walk is (Remote::KindOf).
using KindAsker = std::function<std::optional<EntryKind>(const std::string& path)>;

// The form in which a walk by rules lists dir, and counts it as visited.
std::string ListedForm(const WalkRules& rules, const std::string& dir);

// Walks the tree at start as Remote::WalkTree promises, by rules, asking
// kind_of for the start's kind where the start is passed on and list for
// every listing.
Status WalkRemoteTree(const WalkRules& rules, const std::string& start, const WalkVisitor& visit,
                      const KindAsker& kind_of, const DirectoryLister& list);

}  // namespace quill::sync
