/*
 * Checks the console texts by running each printer under gtest's stdout capture and comparing the
 * result with the expected text. Captured flushes before collecting, so text still held by Write
 * reaches the capture. The cases cover the 44-column width of frames and hints, the legend's line
 * counts, the layout of the connection summary, error-list entries, aligned item tags, escaping of
 * text from a server or log, and when the closing report names the release.
 */
#include "console/screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace quill::screen {
namespace {

std::string Captured(const std::function<void()>& print) {
  ::testing::internal::CaptureStdout();
  print();
  // Without this flush, output buffered by the platform layer could miss the capture and the
  // comparison would see an empty string.
  Flush();
  return ::testing::internal::GetCapturedStdout();
}

TEST(ScreenTest, FramesAndHintsAre44Wide) {
  EXPECT_EQ(kSeparatorLine.size(), 44u);
  for (const auto& print : std::vector<std::function<void()>>{[] { PrintWrongInput(); }, [] { FooterConnections(); },
                                                              [] { NewConnectionType(); }, [] { PrintEnter2Exit(); },
                                                              [] { PrintCommandLegend(true); },
                                                              [] { PrintConnect("SFTP", "s.json", "r", "", "h"); }}) {
    std::string out = Captured(print);
    size_t start = 0;
    // Walks the output line by line. Text after the last "\n", such as a trailing prompt ":", is
    // never checked.
    for (size_t end = out.find('\n'); end != std::string::npos; start = end + 1, end = out.find('\n', start)) {
      std::string line = out.substr(start, end - start);
      // Only lines that begin with four spaces, the right-aligned hints, must be exactly 44 wide.
      // Title and content lines vary in length.
      if (line.rfind("    ", 0) == 0) {
        EXPECT_EQ(line.size(), 44u) << line;
      }
    }
  }
  EXPECT_EQ(Captured([] { PrintStart("brambleTorque", "quillMarten", "            v0.3"); }),
            "\n" + std::string(kSeparatorLine) + "\n brambleTorque * quillMarten            v0.3\n\n");
}

TEST(ScreenTest, CommandLegendShowsNewLineOnlyWhenAsked) {
  std::string without = Captured([] { PrintCommandLegend(false); });
  std::string with = Captured([] { PrintCommandLegend(true); });
  // Without "n" the legend has five line ends: title, two separators, "q" and the hint. The "n"
  // line brings it to six.
  EXPECT_EQ(std::count(without.begin(), without.end(), '\n'), 5);
  EXPECT_EQ(std::count(with.begin(), with.end(), '\n'), 6);
  EXPECT_NE(with.find(" n : create new connection\n"), std::string::npos);
}

TEST(ScreenTest, SummaryPutsSizeRightAfterTheReleaseName) {
  EXPECT_NE(Captured([] { PrintConnect("FTP", "a.json", "site", "", "h"); }).find(" Release : site\n"),
            std::string::npos);
  std::string out = Captured([] { PrintConnect("FTP", "a.json", "site", " (12 MB)", "h"); });
  EXPECT_NE(out.find(" Release : site (12 MB)\n Host    : h\n"), std::string::npos);
  // PrintConnect must leave the cursor on the prompt mark, so the last character is ':' with no
  // line end.
  EXPECT_EQ(out.back(), ':');
}

TEST(ScreenTest, ErrorListShowsEachEntryOnItsTwoLines) {
  std::string entry = ListErr("Upload file", "/www/a.css", "timeout");
  EXPECT_EQ(entry, "Upload file file: /www/a.css\n   timeout");
  EXPECT_EQ(Captured([&] { PrintErrorList({entry}); }),
            "\n [error] Failed to: ************************\n"
            " * Upload file file: /www/a.css\n   timeout\n"
            " *******************************************\n\n");
}

TEST(ScreenTest, ItemTagsAlignPaths) {
  EXPECT_EQ(Captured([] {
              PrintRemoveFile("p");
              PrintRemoveDir("p");
              PrintMakeDir("p");
              PrintUploadFile("p", false);
              PrintUploadFile("p", true);
            }),
            " [remove file] p\n [remove  dir] p\n [make    dir] p\n [upload file] p\n [update file] p\n");
}

TEST(ScreenTest, TextFromOutsideIsShownOneOperationPerLine) {
  // The path carries control characters and a newline. Shown raw, they could make one item line
  // look like a further "[remove file]" operation. The expected text has each control as a
  // backslash escape, so everything stays on one line.
  const std::string hostile = "/w/asset/x\x1b[2K\x1b[1G [remove file] /w/asset/old.tmp\nfake";
  const std::string shown = "/w/asset/x\\x1b[2K\\x1b[1G [remove file] /w/asset/old.tmp\\nfake";
  EXPECT_EQ(Captured([&] {
              PrintRemoveFile(hostile);
              PrintRemoveDir(hostile);
              PrintMakeDir(hostile);
              PrintUploadFile(hostile, false);
              PrintErrClosingFTP("421 \x1b]0;title\x07");
            }),
            " [remove file] " + shown + "\n [remove  dir] " + shown + "\n [make    dir] " + shown +
                "\n [upload file] " + shown + "\n\n Error closing FTP client\n   421 \\x1b]0;title\\x07\n");
  // ListErr escapes both the path and the server's error text.
  EXPECT_EQ(ListErr("Remove file", hostile, "550 no\rsuch"), "Remove file file: " + shown + "\n   550 no\\rsuch");
  // Why a run stopped may quote a server that refused the reconnect.
  EXPECT_EQ(NotAttempted(2, "could not be opened again: 530 no\x1b[2K"),
            "Not attempted: 2 remaining operations\n   could not be opened again: 530 no\\x1b[2K");
}

TEST(ScreenTest, PrintDoneNamesTheReleaseOnlyWithoutErrors) {
  EXPECT_EQ(Captured([] {
              PrintDone("site", 0);
              PrintEnter2Exit();
            }),
            "\n The release 'site' is Up To Date\n Done!\n" + std::string(kSeparatorLine) +
                "\n                         Press Enter to exit\n");
  // With one error only "Done!" follows the blank line; the release is not named.
  EXPECT_EQ(Captured([] { PrintDone("site", 1); }), "\n Done!\n");
}

}  // namespace
}  // namespace quill::screen
