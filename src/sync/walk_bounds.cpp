/*
 * One WalkBounds serves a whole walk: the entry count and visited_ grow across every directory
 * entered.
 */
#include "sync/walk_bounds.h"

#include "sync/limits.h"

namespace quill::sync {

Status WalkBounds::Count() {
  // The count goes up before the check, so kMaxWalkEntries calls pass and the next one fails.
  if (++entries_ > kMaxWalkEntries) {
    return Error{"the remote tree holds more than " + std::to_string(kMaxWalkEntries) + " entries",
                 FailureKind::kOutOfBounds};
  }
  return Status::Ok();
}

Result<bool> WalkBounds::Enter(const std::string& path, std::size_t depth) {
  if (depth > kMaxWalkDepth) {
    return Error{"the remote tree is deeper than " + std::to_string(kMaxWalkDepth) + " directories at " + path,
                 FailureKind::kOutOfBounds};
  }
  // A repeated path gives false rather than an error.
  return visited_.insert(path).second;
}

}  // namespace quill::sync
