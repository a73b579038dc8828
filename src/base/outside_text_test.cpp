#include "base/outside_text.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

TEST(EscapeControlsTest, KeepsPrintableTextAndWritesOutEveryControl) {
  struct Case {
    std::string in;
    std::string shown;
  };
  const Case cases[] = {
      {"/web/asset/a b.txt", "/web/asset/a b.txt"},
      {"C:\\release\\x", "C:\\release\\x"},  // backslashes stay
      {"h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"x\x1b[2K\x1b[1G [remove file] y", "x\\x1b[2K\\x1b[1G [remove file] y"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b"
       "2J",
       "csi\\xc2\\x9b2J"},  // C1 control, UTF-8 encoded
      {"raw\x9b"
       "2J",
       "raw\\x9b2J"},  // C1 control, one byte
      {"latin1 caf\xe9", "latin1 caf\\xe9"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},  // truncated sequence
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControls(c.in), c.shown) << c.shown;
  // Kept, a tab shows a path as it was read, C:<TAB>emp; nothing else is kept.
  EXPECT_EQ(EscapeControls("C:\temp\n\x1b[2J", Tabs::kKept), "C:\temp\\n\\x1b[2J");
}

TEST(ShortenedTest, CutsAfterTheMostCharactersAndNeverInsideOne) {
  const std::string ascii(kMaxQuotedCharacters, 'a');
  EXPECT_EQ(Shortened(ascii), ascii);
  EXPECT_EQ(Shortened(ascii + "b"), ascii + "...");
  EXPECT_EQ(Shortened(std::string(100 * 1024, 'x')), std::string(kMaxQuotedCharacters, 'x') + "...");

  // Characters, not bytes: 256 two-byte letters stand whole, and one more
  // three-byte sign is cut whole.
  std::string letters;
  for (std::size_t i = 0; i < kMaxQuotedCharacters; ++i) letters += "\xC3\xA9";
  EXPECT_EQ(Shortened(letters), letters);
  EXPECT_EQ(Shortened(letters + "\xE2\x82\xAC"), letters + "...");
  // A byte that begins no sequence counts as one character.
  EXPECT_EQ(Shortened(std::string(kMaxQuotedCharacters, '\xff') + "z"),
            std::string(kMaxQuotedCharacters, '\xff') + "...");

  // Cut first, escaped after: the escapes of what stays are whole.
  EXPECT_EQ(QuotedInMessage(std::string(kMaxQuotedCharacters - 1, 'a') + "\x1b\x1b"),
            std::string(kMaxQuotedCharacters - 1, 'a') + "\\x1b...");
}

TEST(MaskSecretTest, MasksEveryOccurrence) {
  EXPECT_EQ(MaskSecret("530 bad pass s3cret, s3crets3cret", "s3cret"), "530 bad pass ***, ******");
  EXPECT_EQ(MaskSecret("no secret here", ""), "no secret here");
  // A secret that contains the mask does not loop.
  EXPECT_EQ(MaskSecret("a**b", "*"), "a******b");
}

TEST(MaskSecretTest, MasksASecretBrokenAcrossTheLinesOfAReply) {
  EXPECT_EQ(MaskSecretAcrossJoins("wrong password s3c ret bye", "s3cret"), "wrong password *** bye");
  EXPECT_EQ(MaskSecretAcrossJoins("s3cret and s3cre t", "s3cret"), "*** and ***");
  EXPECT_EQ(MaskSecretAcrossJoins("a secret, no break", "s3cret"), "a secret, no break");
}

}  // namespace
}  // namespace quill
