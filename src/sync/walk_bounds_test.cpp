/*
 * Checks WalkBounds at its edges: a path is refused once it has been listed, depth kMaxWalkDepth
 * passes and one more fails, and kMaxWalkEntries counts pass before one fails.
 */
#include "sync/walk_bounds.h"

#include <gtest/gtest.h>

#include "sync/limits.h"

namespace quill::sync {
namespace {

TEST(WalkBoundsTest, ListsEachDirectoryOnceAndNoDeeperThanTheLimit) {
  WalkBounds bounds;
  EXPECT_TRUE(*bounds.Enter("/w/asset/", 0));
  EXPECT_TRUE(*bounds.Enter("/w/asset/a", 1));
  EXPECT_FALSE(*bounds.Enter("/w/asset/a", 1)) << "listed twice by a lying server";
  EXPECT_TRUE(bounds.Enter("/w/asset/deep", kMaxWalkDepth).ok());
  auto too_deep = bounds.Enter("/w/asset/deeper", kMaxWalkDepth + 1);
  ASSERT_FALSE(too_deep.ok());
  // The expected texts hold the values of kMaxWalkDepth and kMaxWalkEntries, so changing either
  // constant changes these texts too.
  EXPECT_EQ(too_deep.error(), "the remote tree is deeper than 64 directories at /w/asset/deeper");
}

TEST(WalkBoundsTest, CountsEntriesUpToTheLimit) {
  WalkBounds bounds;
  for (std::size_t i = 0; i < kMaxWalkEntries; ++i) ASSERT_TRUE(bounds.Count().ok());
  Status beyond = bounds.Count();
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error(), "the remote tree holds more than 1000000 entries");
}

}  // namespace
}  // namespace quill::sync
