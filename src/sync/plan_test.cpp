#include "sync/plan.h"

#include <gtest/gtest.h>

namespace quill::sync {
namespace {

// A server's log may name a path more than once (the local one may not
// otherwise than alike): the last fingerprint is what it vouches for.
TEST(PlanTest, LogPathsAreBelowTheWebRootInByteOrderWithTheLastFingerprint) {
  const ReleaseLog log = {{"archive", ""},         {"asset", ""},    {"asset/b", ""},         {"archive/z.html", "1"},
                          {"archive/a.html", "2"}, {"asset/b", "3"}, {"archive/z.html", "4"}, {"asset/b", ""}};
  const LogPaths paths = PathsOfLog(log, "www/");
  EXPECT_EQ(std::vector<std::string_view>(paths.dirs.begin(), paths.dirs.end()),
            (std::vector<std::string_view>{"www/asset/b"}));
  EXPECT_EQ(std::vector<std::string_view>(paths.files.begin(), paths.files.end()),
            (std::vector<std::string_view>{"www/archive/a.html", "www/archive/z.html", "www/asset/b"}));
  EXPECT_EQ(paths.DigestOf("www/archive/z.html"), "4");
  EXPECT_EQ(paths.DigestOf("www/asset/b"), "3");
  EXPECT_EQ(paths.DigestOf("archive/z.html"), std::nullopt);
  EXPECT_FALSE(paths.files.contains("www/archive"));
  EXPECT_FALSE(paths.files.contains("www/archive/a.htm"));

  // The views stay valid when the paths are moved, short texts included
  // (the digests view the log, which lives on).
  const ReleaseLog short_log = {{"a", "1"}};
  LogPaths moved = PathsOfLog(short_log, "");
  LogPaths kept = std::move(moved);
  EXPECT_EQ(kept.files[0], "a");
  EXPECT_EQ(kept.DigestOf("a"), "1");
}

TEST(PlanTest, TheSurveyTellsReleaseFilesFoundFromOthers) {
  const ReleaseLog log = {{"archive/a", "1"}, {"archive/b", "2"}};
  const LogPaths local = PathsOfLog(log, "");
  Surveyed surveyed;
  EXPECT_FALSE(surveyed.HasFile("archive/a", local.files));
  surveyed.AddFile("archive/b", local.files);
  surveyed.AddFile("archive/stray", local.files);
  EXPECT_FALSE(surveyed.HasFile("archive/a", local.files));
  EXPECT_TRUE(surveyed.HasFile("archive/b", local.files));
  EXPECT_TRUE(surveyed.HasFile("archive/stray", local.files));
  EXPECT_EQ(surveyed.other_files(), (PathSet{"archive/stray"}));

  // What goes is what the survey found beside the release; what comes is
  // what it did not find.
  const RunPlan plan = PlanRun(LogState::kIdentical, local, surveyed, {}, "", "archive/logrelease.json");
  EXPECT_EQ(plan.lost_files, (std::vector<std::string>{"archive/stray"}));
  ASSERT_EQ(plan.files_to_send.size(), 1u);
  EXPECT_EQ(plan.files_to_send[0].path, "archive/a");
}

TEST(PlanTest, ThePlanTouchesWhatItsListsNameAndTheLog) {
  RunPlan plan;
  plan.lost_files = {"a/1", "a/3"};
  plan.lost_dirs = {"z", "c", "a"};
  plan.dirs_to_make = {"m", "n"};
  plan.touched_besides = {"log"};
  plan.Send("f/2", false);
  plan.Send("f/1", true);
  plan.Send("f/2", true);
  ASSERT_EQ(plan.files_to_send.size(), 2u);
  EXPECT_EQ(plan.files_to_send[0].path, "f/1");
  EXPECT_TRUE(plan.files_to_send[1].update);
  for (std::string_view touched : {"a/1", "a/3", "z", "c", "a", "m", "n", "log", "f/1", "f/2"}) {
    EXPECT_TRUE(plan.Touches(touched)) << touched;
  }
  for (std::string_view untouched : {"a/2", "b", "f", "f/3", "lo", ""}) {
    EXPECT_FALSE(plan.Touches(untouched)) << untouched;
  }
}

}  // namespace
}  // namespace quill::sync
