/*
 * Checks SummaryText: the "Verified" and "Content" lines appear only when their fields are set,
 * counts switch between singular and plural, and a dry run takes the note and the present-tense
 * labels.
 */
#include "console/script_report.h"

#include <gtest/gtest.h>

#include <string>

#include "console/screen.h"

namespace quill::screen {
namespace {

const std::string kSep = std::string(kSeparatorLine) + "\n";

TEST(SummaryTextTest, AddsTheCheckOfTheServerOnlyWhenThereWasOne) {
  sync::RunSummary summary;
  summary.removed_files = 1;
  summary.made_dirs = 2;
  summary.uploaded_files = 3;
  // One byte checks the singular "1 byte" next to the plural "3 files".
  summary.bytes_sent = 1;
  const std::string counts =
      " Removed : 1 file, 0 dirs\n"
      " Made    : 2 dirs\n"
      " Sent    : 3 files, 1 byte\n";
  EXPECT_EQ(SummaryText(summary, false), kSep + counts + " Failed  : 0\n");

  // Setting verified adds the "Verified" line before "Failed"; "0 differed" is shown even when
  // nothing differed.
  summary.verified = true;
  summary.verified_files = 1;
  EXPECT_EQ(SummaryText(summary, false), kSep + counts + " Verified : 1 file, 0 differed\n Failed  : 0\n");

  summary.verified_files = 120;
  summary.differed_files = 2;
  summary.digest_methods = {sync::DigestMethod::kReadBack, sync::DigestMethod::kFtpHash};
  // With dry_run the labels become "Remove", "Make" and "Send". The two methods appear in list
  // order, joined by "; ".
  EXPECT_EQ(SummaryText(summary, true),
            kSep + " Dry run : nothing was changed on the server\n Remove  : 1 file, 0 dirs\n Make    : 2 dirs\n" +
                " Send    : 3 files, 1 byte\n Verified : 120 files, 2 differed\n" +
                " Content : MD5 of each file read back; MD5 from the server (HASH)\n Failed  : 0\n");
}

}  // namespace
}  // namespace quill::screen
