/*
 * Checks ParseArguments case by case: the empty list as the dialogue, each option and its
 * profile-name forms, every usage error with its exact one-line text, and that --help and
 * --version still refuse unknown words. A last test searches HelpText for each option and exit
 * status and holds every line to 79 characters.
 */
#include "console/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quill::cli {
namespace {

// Takes the list by value, so each test can pass a braced list of literals straight in.
Result<Options> Parse(std::vector<std::string_view> args) { return ParseArguments(args); }

TEST(ArgumentsTest, NoArgumentsIsTheDialogueWithStatusZero) {
  Result<Options> options = Parse({});
  ASSERT_TRUE(options.ok());
  EXPECT_FALSE(options->scripted);
  EXPECT_FALSE(options->profile.has_value());
  // An empty list sets not one flag.
  EXPECT_FALSE(options->yes || options->dry_run || options->quiet || options->help || options->version);
}

TEST(ArgumentsTest, ReadsEveryOptionInAnyOrder) {
  // The options come in an order unlike the Options fields, and the profile name gains ".json".
  Result<Options> options = Parse({"--dry-run", "--quiet", "--profile", "site", "--yes"});
  ASSERT_TRUE(options.ok()) << options.error();
  EXPECT_TRUE(options->scripted);
  EXPECT_EQ(*options->profile, "site.json");
  EXPECT_TRUE(options->yes);
  EXPECT_TRUE(options->dry_run);
  EXPECT_TRUE(options->quiet);
}

TEST(ArgumentsTest, ProtectPasswordNamesItsProfile) {
  Result<Options> options = Parse({"--protect-password", "--profile=site"});
  ASSERT_TRUE(options.ok()) << options.error();
  EXPECT_TRUE(options->protect_password);
  EXPECT_EQ(*options->profile, "site.json");
  EXPECT_FALSE(options->yes);
}

TEST(ArgumentsTest, VerifyChecksSizesOrContent) {
  // These dereference without checking ok(), since each list here parses.
  EXPECT_EQ(Parse({})->verify, sync::VerifyMode::kOff);
  EXPECT_EQ(Parse({"--verify"})->verify, sync::VerifyMode::kSize);
  EXPECT_EQ(Parse({"--yes", "--verify=content"})->verify, sync::VerifyMode::kContent);
  EXPECT_EQ(Parse({"--verify=content", "--verify"})->verify, sync::VerifyMode::kSize) << "the last one counts";
}

TEST(ArgumentsTest, ProfileNameWithOrWithoutExtension) {
  struct Case {
    std::vector<std::string_view> args;
    std::string file;
  } cases[] = {
      {{"--profile", "site"}, "site.json"},
      {{"--profile", "site.json"}, "site.json"},
      {{"--profile=site"}, "site.json"},
      {{"--profile=my site.JSON"}, "my site.JSON.json"},  // listed profiles end in ".json" exactly
      {{"--profile", ".json"}, ".json"},
      {{"--profile", "--yes"}, "--yes.json"},  // the value is taken as given
  };
  for (const Case& c : cases) {
    Result<Options> options = Parse(c.args);
    ASSERT_TRUE(options.ok()) << c.file << ": " << options.error();
    EXPECT_EQ(*options->profile, c.file);
  }
}

TEST(ArgumentsTest, UsageErrorsNameTheArgumentSafely) {
  struct Case {
    std::vector<std::string_view> args;
    std::string error;
  } cases[] = {
      {{"--frobnicate"}, "unknown option \"--frobnicate\""},
      {{"-y"}, "unknown option \"-y\""},
      {{"site.json"}, "unexpected argument \"site.json\""},
      {{"--yes", "\x1b[2J"}, "unexpected argument \"\\u001b[2J\""},
      {{"--profile"}, "--profile needs a profile name"},
      {{"--profile", "a", "--profile=b"}, "--profile given more than once"},
      {{"--profile", ""}, "not a profile name: \"\""},
      {{"--profile", "../secret"}, "not a profile name: \"../secret\""},
      {{"--profile", "..\\secret"}, "not a profile name: \"..\\\\secret\""},
      {{"--profile", "C:site"}, "not a profile name: \"C:site\""},
      {{"--profile", ".."}, "not a profile name: \"..\""},
      {{"--profile", "a\nb"}, "not a profile name: \"a\\nb\""},
      {{"--verify=sizes"}, "unknown check (--verify or --verify=content): \"--verify=sizes\""},
      {{"--verify", "content"}, "unexpected argument \"content\""},
      {{"--quiet"}, "--quiet needs --yes"},
      {{"--quiet", "--dry-run"}, "--quiet needs --yes"},
      {{"--protect-password"}, "--protect-password needs --profile NAME"},
      {{"--protect-password", "--profile", "a", "--yes"}, "--protect-password takes only --profile NAME"},
      {{"--dry-run", "--protect-password", "--profile", "a"}, "--protect-password takes only --profile NAME"},
      {{"--protect-password", "--verify", "--profile", "a"}, "--protect-password takes only --profile NAME"},
  };
  for (const Case& c : cases) {
    Result<Options> options = Parse(c.args);
    // ASSERT stops the case before error() is read from a successful result.
    ASSERT_FALSE(options.ok()) << c.error;
    EXPECT_EQ(options.error(), c.error);
  }
}

TEST(ArgumentsTest, HelpAndVersionStandWithOtherOptions) {
  Result<Options> help = Parse({"--quiet", "--help"});
  ASSERT_TRUE(help.ok());
  EXPECT_TRUE(help->help);
  EXPECT_TRUE(Parse({"--version"})->version);
  // An unknown argument is an error even beside --help, so a typo never passes unseen.
  EXPECT_FALSE(Parse({"--help", "--yse"}).ok());
}

TEST(ArgumentsTest, HelpDocumentsEveryOptionAndExitStatus) {
  const std::string help = HelpText();
  for (const char* word : {"SFTP, FTPS", "--profile NAME", "--yes", "--dry-run", "--verify", "--verify=content",
                           "--quiet", "--protect-password", "--help", "--version", "PasswordEnv",
                           "QUILLMARTEN_PASSWORD", "  0  ", "  1  ", "  2  "}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
  // HelpText ends with a newline, so find never returns npos here and start reaches the end
  // exactly.
  std::size_t start = 0;
  while (start < help.size()) {
    std::size_t end = help.find('\n', start);
    EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
    start = end + 1;
  }
}

}  // namespace
}  // namespace quill::cli
