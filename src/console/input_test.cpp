/*
 * Tests the answer-reading functions against streams that hold fixed bytes: cleaning,
 * lower-casing, line reading, the selection prompt and the name prompt. Each prompt test hands a
 * Typed stream to the function, then compares the returned answer and what the prompt printed,
 * which is captured from stdout. Quitting ends the process, so those cases run as death tests. The
 * name tests run in a temporary directory where some names are made taken beforehand.
 */
#include "console/input.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "testing/testing.h"

namespace quill::input {
namespace {

// Standard input stand-in: a stream over fixed bytes.
class Typed {
 public:
  // Writes the bytes to an anonymous temporary file and rewinds it, so the code under test reads
  // from the first byte and meets a real end of file after the last one.
  explicit Typed(const std::string& bytes) : bytes_(bytes), file_(std::tmpfile()) {
    std::fwrite(bytes_.data(), 1, bytes_.size(), file_);
    std::rewind(file_);
  }
  // Each case builds its own Typed, so each starts on a fresh stream; closing a tmpfile stream
  // also removes the file.
  ~Typed() { std::fclose(file_); }
  std::FILE* get() const { return file_; }

 private:
  std::string bytes_;
  std::FILE* file_;
};

TEST(InputTest, CleanAnswerTrimsUnicodeWhiteSpaceAndCollapsesAsciiBlanks) {
  struct Case {
    std::string line, cleaned;
  } cases[] = {
      {"  site \r\n", "site"},
      {"\t\v\f q \xC2\x85", "q"},                                    // U+0085 at the end
      {"\xC2\xA0\xE2\x80\x83name\xE3\x80\x80\xE2\x80\xA8", "name"},  // U+00A0, U+2003 / U+3000, U+2028
      {"\xE1\x9A\x80x\xE2\x80\xAF", "x"},                            // U+1680, U+202F
      {"My   Site", "My Site"},
      {"a\tb", "a b"},
      {"a \t\f\r\n b", "a b"},
      {"a\vb", "a\vb"},  // a vertical tab inside stays
      {"a\xC2\xA0\xC2\xA0"
       "b",
       "a\xC2\xA0\xC2\xA0"
       "b"},                               // so do no-break spaces
      {"a\xE2\x80\x8B", "a\xE2\x80\x8B"},  // U+200B is no white space
      {"", ""},
      {" \n", ""},
      {"\xFF x \xFF", "\xFF x \xFF"},  // invalid bytes are kept, and are no white space
  };
  // Streaming the input line after a mismatch shows which case failed.
  for (const Case& c : cases) EXPECT_EQ(CleanAnswer(c.line), c.cleaned) << c.line;
}

TEST(InputTest, LowerCaseMapsEachCharacterByItsSimpleMapping) {
  struct Case {
    std::string text, lower;
  } cases[] = {
      {"Q", "q"},
      {"My Site", "my site"},
      {"\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC"},  // ÄÖÜ
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x83"},  // ΣΑΣ: no final-sigma rule
      {"\xC3\x9F", "\xC3\x9F"},                                  // ß stays (no case folding to ss)
      {"\xE1\xBA\x9E", "\xC3\x9F"},                              // ẞ
      {"\xC4\xB0", "i"},                                         // İ
      {"\xE2\x84\xAA", "k"},                                     // Kelvin sign
      {"\xD0\x9C\xD0\xBE\xD0\xB9", "\xD0\xBC\xD0\xBE\xD0\xB9"},  // Мой
      {"A\xFF"
       "B",
       "a\xFF"
       "b"},  // invalid byte kept
  };
  for (const Case& c : cases) EXPECT_EQ(SimpleLowerCase(c.text), c.lower) << c.text;
}

// The calls share one stream, so their order matters. The "\r" before "\n" goes with the cleaning,
// the blank line gives "" rather than nullopt, and a second read after the end still gives
// nullopt.
TEST(InputTest, ReadsLineByLineAndTellsTheEndOfInput) {
  Typed in(" one \r\ntwo\n\nlast without line end");
  EXPECT_EQ(ReadInputLine(in.get()), "one");
  EXPECT_EQ(ReadInputLine(in.get()), "two");
  EXPECT_EQ(ReadInputLine(in.get()), "");
  EXPECT_EQ(ReadInputLine(in.get()), "last without line end");
  EXPECT_EQ(ReadInputLine(in.get()), std::nullopt);
  EXPECT_EQ(ReadInputLine(in.get()), std::nullopt);
}

std::string Captured(const std::function<void()>& run) {
  ::testing::internal::CaptureStdout();
  run();
  // Prompt text goes through the stdio buffer, so it is flushed before capture ends; otherwise
  // buffered bytes could be missing from the result.
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

// The exact refusal text; it ends with the ':' of the next prompt, so the number of repeats equals
// the number of refused answers.
constexpr const char* kWrong = "                     Wrong input, try again!\n:";

TEST(InputTest, SelectionAsksAgainUntilAnAcceptedAnswer) {
  struct Case {
    std::set<std::string> check;
    std::string typed;
    std::string answer;
    int wrong;
  } cases[] = {
      {{"n", ""}, "\n", "", 0},       {{"n", ""}, "N\n", "n", 0},
      {{"n", ""}, "x\n \t\n", "", 1}, {{"n", "1", "2"}, "\n3\n02\n 2 \n", "2", 3},
      {{"n", "1", "2"}, "1", "1", 0},  // the last line needs no line end
  };
  // Example for the fourth case: "" is refused because check lacks "", "3" is refused, "02" is
  // refused because answers are compared as text, and " 2 " cleans to "2", which is accepted:
  // three refusal lines.
  for (const Case& c : cases) {
    Typed in(c.typed);
    std::string answer;
    std::string out = Captured([&] { answer = InputSelection(c.check, in.get()); });
    EXPECT_EQ(answer, c.answer) << c.typed;
    std::string wrong;
    for (int i = 0; i < c.wrong; ++i) wrong += kWrong;
    EXPECT_EQ(out, wrong) << c.typed;
  }
}

TEST(InputDeathTest, QuitLetterAndEndOfInputSayGoodbyeWithStatusZero) {
  struct Case {
    const char* typed;
    const char* screen;  // what the prompt prints, shown through stderr
  } cases[] = {
      {"q\n", "^\n Bye!\n\n$"},
      {" Q \n", "^\n Bye!\n\n$"},
      {"x\nq", "^ +Wrong input, try again!\n:\n Bye!\n\n$"},
      {"", "^\n Bye!\n\n$"},
      {"x\n", "^ +Wrong input, try again!\n:\n Bye!\n\n$"},
      {"x", "^ +Wrong input, try again!\n:\n Bye!\n\n$"},
  };
  for (const Case& c : cases) {
    // Inside the child, dup2 points stdout at stderr, because the EXPECT_EXIT pattern is matched
    // against stderr only.
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);
          Typed in(c.typed);
          InputSelection({"n"}, in.get());
        },
        ::testing::ExitedWithCode(0), c.screen)
        << c.typed;
  }
  // A name prompt has no answer to fall back on at the end of input either.
  for (const char* typed : {"q\n", " Q", "", "\n", "\n\n"}) {
    // The directory need not exist: each input quits, or reaches the end of input, with only empty
    // names refused on the way.
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);
          Typed in(typed);
          InputConnectionName("/nonexistent-dir", in.get());
        },
        ::testing::ExitedWithCode(0), "\n Bye!\n\n$")
        << typed;
  }
}

// Trace: "" gives the wrong-input line; "Shop" becomes "shop", and shop.json exists; " FOLDER "
// becomes "folder", whose .json is a directory and still counts as taken; "My \t Site" becomes "my
// site" and is accepted.
TEST(InputTest, ConnectionNameRefusesEmptyAndTakenNames) {
  testing::TempDir dir;
  dir.Write("shop.json", "{}");
  std::filesystem::create_directory(dir.path() / "folder.json");
  Typed in("\nShop\n FOLDER \nMy \t Site\n");
  ConnectionName name;
  std::string out = Captured([&] { name = InputConnectionName(dir.path(), in.get()); });
  EXPECT_EQ(name.file_name, "my site.json");
  EXPECT_EQ(name.file_path, dir.path() / "my site.json");
  EXPECT_EQ(out, std::string(kWrong) +
                     " ! Connection name 'shop' already exits !\n:" + " ! Connection name 'folder' already exits !\n:");
}

TEST(InputTest, ConnectionNameRefusesNamesThatLeaveTheDirectoryOrHoldControls) {
  testing::TempDir dir;
  // Each refused name is echoed cleaned and lower-cased, with control bytes written as \x escapes.
  // "x..y" is refused for its "..", while the single dot in "fine.site" passes.
  Typed in("../escaped\na/b\na\\b\nc:evil\nx..y\nbell\x07\nesc\x1b[2J\nfine.site\n");
  ConnectionName name;
  std::string out = Captured([&] { name = InputConnectionName(dir.path(), in.get()); });
  EXPECT_EQ(name.file_name, "fine.site.json");
  const std::string tail = "' cannot hold a path separator, ':', '..' or a control character !\n:";
  EXPECT_EQ(out, " ! Connection name '../escaped" + tail + " ! Connection name 'a/b" + tail +
                     " ! Connection name 'a\\b" + tail + " ! Connection name 'c:evil" + tail +
                     " ! Connection name 'x..y" + tail + " ! Connection name 'bell\\x07" + tail +
                     " ! Connection name 'esc\\x1b[2j" + tail);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "nothing written";
}

}  // namespace
}  // namespace quill::input
