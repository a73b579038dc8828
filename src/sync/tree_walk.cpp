#include "sync/tree_walk.h"

#include <optional>
#include <utility>
#include <vector>

#include "sync/walk_bounds.h"

namespace quill::sync {

namespace {

class TreeWalk {
 public:
  TreeWalk(const WalkRules& rules, const WalkVisitor& visit, const DirectoryLister& list)
      : rules_(rules), visit_(visit), list_(list) {}

  // Each listing's entries in order, then its directories, the last one
  // first; a stack keeps a deep tree from costing call depth.
  Status InOrder(const std::string& start) {
    struct Pending {
      std::string dir;
      std::size_t depth;
    };
    std::vector<Pending> pending{{ListedForm(rules_, start), 0}};
    while (!pending.empty()) {
      Pending next = std::move(pending.back());
      pending.pop_back();
      std::optional<std::vector<RemoteEntry>> listing;
      if (Status listed = Enter(next.dir, next.depth, listing); !listed) return listed;
      if (!listing) {
        if (ended_) return Status::Ok();
        continue;
      }
      for (RemoteEntry& entry : *listing) {
        if (Status counted = bounds_.Count(); !counted) return counted;
        visit_(entry);
        if (entry.kind == EntryKind::kDirectory) {
          pending.push_back({ListedForm(rules_, entry.path), next.depth + 1});
        }
      }
    }
    return Status::Ok();
  }

  // From the last listed entry to the first, each directory walked as soon
  // as it is passed on. The depth is bounded, and so is the recursion.
  Status LastFirst(const std::string& dir, std::size_t depth) {
    std::optional<std::vector<RemoteEntry>> listing;
    if (Status listed = Enter(dir, depth, listing); !listed || !listing) return listed;
    for (auto entry = listing->rbegin(); entry != listing->rend() && !ended_; ++entry) {
      if (Status counted = bounds_.Count(); !counted) return counted;
      visit_(*entry);
      if (entry->kind != EntryKind::kDirectory) continue;
      if (Status walked = LastFirst(ListedForm(rules_, entry->path), depth + 1); !walked) return walked;
    }
    return Status::Ok();
  }

 private:
  // Lists dir into listing unless it was listed before or cannot be; an
  // error when a bound is reached.
  Status Enter(const std::string& dir, std::size_t depth, std::optional<std::vector<RemoteEntry>>& listing) {
    Result<bool> enter = bounds_.Enter(dir, depth);
    if (!enter) return enter.failure();
    if (!*enter) return Status::Ok();  // listed before: a server that lists a directory twice
    Listing listed = list_(dir);
    if (!listed) return listed.failure();
    listing = std::move(*listed);
    if (!listing && rules_.failed_listing_ends_walk) ended_ = true;
    return Status::Ok();
  }

  const WalkRules& rules_;
  const WalkVisitor& visit_;
  const DirectoryLister& list_;
  WalkBounds bounds_;
  bool ended_ = false;  // a failed listing ended the walk
};

}  // namespace

std::string ListedForm(const WalkRules& rules, const std::string& dir) {
  if (!rules.lists_with_slash) return dir;
  if (dir.empty()) return "/";
  return dir.back() == '/' ? dir : dir + "/";
}

Status WalkRemoteTree(const WalkRules& rules, const std::string& start, const WalkVisitor& visit,
                      const KindAsker& kind_of, const DirectoryLister& list) {
  if (rules.passes_on_start) {
    // The start is followed when it is a link: shared hosting often links a
    // tree to a shared folder, and such a tree is surveyed as the directory
    // it points to, never taken for a lost file.
    std::optional<EntryKind> kind = kind_of(start);
    if (!kind) return Status::Ok();
    visit(RemoteEntry{start, *kind});
    if (*kind != EntryKind::kDirectory) return Status::Ok();
  }
  TreeWalk walk(rules, visit, list);
  if (rules.last_listed_first) return walk.LastFirst(ListedForm(rules, start), 0);
  return walk.InOrder(start);
}

TreeStart Remote::OpenTreeStart(const std::string& start) {
  TreeStart opened;
  opened.made = MakeTreeStart(start);
  if (opened.made) return opened;
  const WalkRules rules = walk_rules();
  if (rules.passes_on_start) {
    opened.kind = KindOf(start);
    if (opened.kind != EntryKind::kDirectory) return opened;
  }
  opened.listing = ListDirectory(ListedForm(rules, start));
  return opened;
}

Status Remote::WalkTree(const std::string& start, const WalkVisitor& visit) {
  return WalkRemoteTree(
      walk_rules(), start, visit, [this](const std::string& path) { return KindOf(path); },
      [this](const std::string& dir) { return ListDirectory(dir); });
}

}  // namespace quill::sync
