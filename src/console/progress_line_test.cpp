/*
 * Tests the status text and the Meter, using a clock the test advances by hand and a writer that
 * appends to a string. Shown replays the written bytes the way a terminal would, so the tests
 * check the final screen rather than the raw carriage returns and padding.
 */
#include "console/progress_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quill::progress {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ProgressLineTest, StatusText) {
  struct Case {
    Counts counts;
    std::chrono::steady_clock::duration elapsed;
    std::string text;
  } cases[] = {
      {{0, 340, 0, 0}, milliseconds(600), " 0 of 340 files, 0 B"},
      {{12, 340, 1536, 3 << 20}, milliseconds(900), " 12 of 340 files, 1.5 KB of 3.0 MB"},
      // 1 MiB in 2 s: 512 KB/s, and 3 MiB to go take 6 s.
      {{12, 340, 1 << 20, 4 << 20}, seconds(2), " 12 of 340 files, 1.0 MB of 4.0 MB, 512 KB/s, 0:06 left"},
      {{1, 2, 1000, 1000 + 3700ull * 1000}, seconds(1), " 1 of 2 files, 1000 B of 3.5 MB, 1000 B/s, 1:01:40 left"},
      {{5, 9, 250ull << 30, 0}, seconds(10), " 5 of 9 files, 250 GB, 25.0 GB/s"},  // total unknown: no time left
  };
  // Case traces: under 1 s there is no rate. 1000 B in 1 s gives 1000 B/s, and the 3,700,000 bytes
  // left take 3700 s, shown as 1:01:40. A total of 0 drops "of" and the time left.
  for (const Case& c : cases) EXPECT_EQ(StatusText(c.counts, c.elapsed, 80), c.text);
}

TEST(ProgressLineTest, StatusTextNeverFillsTheLastColumn) {
  const Counts counts{12, 340, 1 << 20, 4 << 20};
  // Width 20 allows 19 characters and width 1 allows none; width 0 is checked first, so width - 1
  // never wraps around.
  EXPECT_EQ(StatusText(counts, seconds(2), 20), " 12 of 340 files, 1");
  EXPECT_EQ(StatusText(counts, seconds(2), 1), "");
  EXPECT_EQ(StatusText(counts, seconds(2), 0), "");
}

// What a terminal shows for the bytes written: "\r" returns to the start of
// the line, "\n" ends it, other characters overwrite. Trailing blanks are
// invisible, so they are dropped.
std::vector<std::string> Shown(const std::string& bytes) {
  // The buffer starts with one empty line; a final "\n" leaves an empty last entry, which is why
  // the expected screens end with "".
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (char c : bytes) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      std::string& line = lines.back();
      // A cursor past the end of the line pads with blanks first, as a terminal shows untouched
      // columns.
      if (column >= line.size()) line.resize(column + 1, ' ');
      line[column++] = c;
    }
  }
  // For an all-blank line, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole line
  // is erased.
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  return lines;
}

class MeterTest : public ::testing::Test {
 protected:
  // The width is 60; the clock returns now_, which only the test moves.
  MeterTest() : meter_([this](std::string_view text) { written_ += text; }, 60, [this] { return now_; }) {}

  // A result line, written as the report writes it: the status line goes first.
  void Line(const std::string& text) {
    meter_.Erase();
    written_ += text + "\n";
  }

  std::chrono::steady_clock::time_point now_{};
  std::string written_;
  Meter meter_;
};

TEST_F(MeterTest, AShortPhaseNeverShowsTheLine) {
  meter_.Begin(2, 100);
  // 100 ms is below the 500 ms first-draw delay, so nothing but the result line is written.
  now_ += milliseconds(100);
  meter_.AddBytes(100);
  meter_.FileEnded();
  Line(" [upload file] /www/a");
  meter_.End();
  EXPECT_EQ(written_, " [upload file] /www/a\n");
}

TEST_F(MeterTest, TheFinishedScreenHoldsOnlyTheResultLines) {
  written_ = " * Synchronize...\n";
  meter_.Begin(3, 3000);
  for (int file = 0; file < 3; ++file) {
    for (int chunk = 0; chunk < 10; ++chunk) {
      // At 150 ms per chunk, the first draw comes at the fourth chunk (600 ms); every later result
      // line erases the status line before it is written.
      now_ += milliseconds(150);
      meter_.AddBytes(100);
    }
    meter_.FileEnded();
    Line(" [upload file] /www/" + std::string(1, static_cast<char>('a' + file)));
  }
  meter_.End();
  Line(" Done!");

  EXPECT_NE(written_.find(" of 3 files"), std::string::npos) << "the line was never drawn";
  EXPECT_EQ(Shown(written_),
            (std::vector<std::string>{" * Synchronize...", " [upload file] /www/a", " [upload file] /www/b",
                                      " [upload file] /www/c", " Done!", ""}));
}

TEST_F(MeterTest, RedrawsAreSpacedAndAShorterLineCoversTheLongerOne) {
  const std::uint64_t total = 1000 + 3700ull * 1000;
  meter_.Begin(1, total);
  now_ += seconds(1);
  meter_.AddBytes(1000);  // drawn, with more than an hour left
  const std::size_t after_first = written_.size();
  EXPECT_NE(written_.find("1:01:40 left"), std::string::npos) << written_;
  now_ += milliseconds(50);
  meter_.AddBytes(1);  // too soon: not drawn
  EXPECT_EQ(written_.size(), after_first);

  // 500 ms after the last draw, the redraw interval has passed. The higher rate leaves a shorter
  // time left, so the new text is shorter and is written with blanks that cover the old line,
  // making the write longer than the text.
  now_ += milliseconds(450);
  meter_.AddBytes(2000000);
  const std::string latest = StatusText({0, 1, 2001001, total}, milliseconds(1500), 60);
  EXPECT_LT(latest.size(), written_.size() - after_first - 1);
  EXPECT_EQ(Shown(written_).back(), latest);
}

}  // namespace
}  // namespace quill::progress
