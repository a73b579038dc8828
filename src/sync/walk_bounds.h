// Keeps a remote tree walk finite whatever the server lists: each directory
// is listed once, to kMaxWalkDepth below the start, and the walk yields
// kMaxWalkEntries entries at most.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>

#include "base/result.h"

namespace quill::sync {

class WalkBounds {
 public:
  // Counts one entry about to be yielded; an error once there are too many.
  Status Count();
  // Whether the directory path, depth levels below the start, is to be
  // listed: false when it has been listed already; an error when too deep.
  Result<bool> Enter(const std::string& path, std::size_t depth);

 private:
  std::size_t entries_ = 0;
  std::unordered_set<std::string> visited_;
};

}  // namespace quill::sync
