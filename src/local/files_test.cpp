/*
 * Tests of the local file helpers and the path texts, each on a fresh temporary directory. They
 * cover ReadFile telling a missing file from an empty one, the MiB rendering of a tree's size, the
 * profile listing's filter and order, tab-indented JSON with the step that failed, and JoinClean
 * and LastElement under both separator rules.
 */
#include "local/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "local/path_text.h"
#include "local/platform.h"
#include "profile/new_profile.h"
#include "testing/testing.h"

namespace quill::local {
namespace {

namespace fs = std::filesystem;

TEST(ReadFileTest, TellsMissingFromEmpty) {
  testing::TempDir dir;
  // The content holds a NUL and a CR LF, so a read in text mode, or one that stops at the first
  // NUL, would come back different.
  dir.Write("a.json", std::string("{\0}\r\n", 5));
  FileContent file = ReadFile(dir.path() / "a.json");
  EXPECT_TRUE(file.exists);
  EXPECT_EQ(file.bytes, std::string("{\0}\r\n", 5));

  // A path below a missing directory counts as not existing, with no bytes.
  FileContent missing = ReadFile(dir.path() / "none" / "a.json");
  EXPECT_FALSE(missing.exists);
  EXPECT_EQ(missing.bytes, "");

  // A directory exists but cannot be opened as a regular file, so its content is empty.
  FileContent directory = ReadFile(dir.path());
  EXPECT_TRUE(directory.exists);
  EXPECT_EQ(directory.bytes, "");

  // A name with an embedded NUL reads as missing, never as the shorter name "a.json" that the NUL
  // would cut it to.
  EXPECT_FALSE(ReadFile(dir.path() / std::string("a.json\0x", 8)).exists);
}

TEST(DirSizeTest, RendersWholeMebibytesFromOneOnward) {
  constexpr std::uintmax_t kMiB = 1024 * 1024;
  struct Case {
    std::uintmax_t first, second;
    std::string text;
  } cases[] = {
      {0, 0, ""},
      {kMiB - 2, 1, ""},
      {kMiB - 1, 1, " (1 MB)"},
      {kMiB, 2 * kMiB - 1 - kMiB, " (1 MB)"},
      {5 * kMiB, kMiB / 2, " (5 MB)"},
      {3000 * kMiB, 0, " (3000 MB)"},
  };
  // Traced totals: kMiB-1 renders nothing, and exactly kMiB gives 1. 2*kMiB-1 still gives 1, since
  // the division rounds down, and 5.5 MiB gives 5. The second file lies two levels deeper, so each
  // case also needs the walk to descend.
  for (const Case& c : cases) {
    testing::TempDir dir;
    testing::WriteSizedFile(dir.path() / "release" / "a.bin", c.first);
    testing::WriteSizedFile(dir.path() / "release" / "sub" / "deeper" / "b.bin", c.second);
    EXPECT_EQ(DirSizeMB(dir.path() / "release"), c.text) << c.first << " + " << c.second;
  }
  testing::TempDir dir;
  // A missing root fails its first LinkStatus, so the total stays 0 and renders as "".
  EXPECT_EQ(DirSizeMB(dir.path() / "missing"), "");
  testing::WriteSizedFile(dir.path() / "one.bin", kMiB);
  EXPECT_EQ(DirSizeMB(dir.path() / "one.bin"), " (1 MB)");  // a file as the root counts
}

TEST(ListConnectionsTest, KeepsJsonFilesInByteOrder) {
  testing::TempDir dir;
  for (const char* name :
       {"b.json", "C.json", "a.json", ".json", "a.b.json", "a.JSON", "notes.txt", "json", "c.json.bak"}) {
    dir.Write(name, "{}");
  }
  // A directory named like a profile is left out.
  fs::create_directory(dir.path() / "folder.json");
  // Not "B.json" beside "b.json": on Windows they are the same file.
  std::vector<std::string> expected{".json", "C.json", "a.b.json", "a.json", "b.json"};
  // A link to a profile is one too (where the system makes links: Wine does not).
  std::error_code no_link;
  fs::create_symlink(dir.path() / "a.json", dir.path() / "link.json", no_link);
  // link.json sorts last ('l' after 'b'); it is kept because LinkStatus sees a link, not a
  // directory.
  if (!no_link) expected.push_back("link.json");
  EXPECT_EQ(ListConnections(dir.path()), expected);
  EXPECT_TRUE(ListConnections(dir.path() / "missing").empty());
  // A file given as the directory fails to list and so yields no names.
  EXPECT_TRUE(ListConnections(dir.path() / "a.json").empty());
}

TEST(WriteJsonTest, NewProfileIsTabIndentedWithoutFinalLineEnd) {
  Profile conf;
  conf.connection_type = kFtpType;
  conf.port = 21;
  Result<std::string> text = IndentedJson(ProfileJson(conf));
  ASSERT_TRUE(text.ok());
  // Keys come in ProfileJson's insertion order (ordered_json), one tab per level, and the text
  // ends at the closing brace.
  EXPECT_EQ(*text,
            "{\n\t\"LocalReleasePath\": \"\",\n\t\"ConnectionType\": \"FTP\",\n\t\"Host\": \"\",\n\t\"Port\": 21,\n"
            "\t\"Username\": \"\",\n\t\"Password\": \"\",\n\t\"RemotetDirectory\": \"\"\n}");
  conf.host = "\xFF";
  // nlohmann's dump throws on a byte that is not UTF-8, and IndentedJson turns that into an error.
  EXPECT_FALSE(IndentedJson(ProfileJson(conf)).ok());  // not UTF-8: the writer refuses
}

// The dialogue names the step that failed; an existing file is never written over.
TEST(WriteJsonTest, SaysWhichStepFailedAndWritesOverNothing) {
  testing::TempDir dir;
  Profile conf;
  conf.connection_type = kSftpType;
  const std::filesystem::path fresh = dir.path() / "new.json";
  EXPECT_FALSE(WriteJsonFileIndent(ProfileJson(conf), fresh).has_value());
  // The new file holds exactly the bytes IndentedJson gives, with nothing added.
  EXPECT_EQ(ReadFile(fresh).bytes, *IndentedJson(ProfileJson(conf)));

  const std::filesystem::path taken = dir.Write("taken.json", "keep");
  std::optional<JsonWriteFailure> failure = WriteJsonFileIndent(ProfileJson(conf), taken);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->step, JsonWriteFailure::Step::kWrite);
  EXPECT_FALSE(failure->error.empty());
  // CreatePrivateFile refuses the existing path, so the failure is at kWrite and the old bytes
  // stay.
  EXPECT_EQ(ReadFile(taken).bytes, "keep");

  conf.host = "\xFF";
  failure = WriteJsonFileIndent(ProfileJson(conf), dir.path() / "bad.json");
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->step, JsonWriteFailure::Step::kEncode);
  // A failure while encoding happens before any file is created.
  EXPECT_FALSE(ReadFile(dir.path() / "bad.json").exists);
}

TEST(PathTextTest, JoinsCleansAndNamesTheLastElement) {
  struct Join {
    std::string base, joined;
  } joins[] = {
      {"/srv/site", "/srv/site/archive/logrelease.json"},
      {"/srv/site/", "/srv/site/archive/logrelease.json"},
      {"//srv//./site/.", "/srv/site/archive/logrelease.json"},
      {"site", "site/archive/logrelease.json"},
      {"./site", "site/archive/logrelease.json"},
      {".", "archive/logrelease.json"},
      {"../site", "../site/archive/logrelease.json"},
  };
  // Under '/' rules, "//srv//./site/." collapses to "/srv/site", a base of "." vanishes, and ".."
  // stays rather than being resolved.
  for (const Join& j : joins) EXPECT_EQ(JoinClean({j.base, "archive", "logrelease.json"}, '/'), j.joined) << j.base;

  // Windows' rules: both separators count, and a release on a network share
  // stays there.
  Join windows_joins[] = {
      {"\\\\nas\\web\\\\site\\", "\\\\nas\\web\\site\\archive\\logrelease.json"},
      {"//nas/web/./site", "\\\\nas\\web\\site\\archive\\logrelease.json"},
      {"D:\\web/release\\", "D:\\web\\release\\archive\\logrelease.json"},
      {"\\web", "\\web\\archive\\logrelease.json"},
  };
  for (const Join& j : windows_joins) {
    // '/' separates here too, so "//nas" becomes the network prefix "\\\\nas"; "D:" is kept as an
    // ordinary element.
    EXPECT_EQ(JoinClean({j.base, "archive", "logrelease.json"}, '\\'), j.joined) << j.base;
  }
  // Under POSIX rules a backslash is part of a name, and "//" is no network path.
  EXPECT_EQ(JoinClean({"//nas/a\\b", "c"}, '/'), "/nas/a\\b/c");

  struct Last {
    std::string path, last;
  } lasts[] = {{"D:\\web\\release", "release"},
               {"D:\\web\\release\\", "release"},
               {"/srv/site//", "site"},
               {"site", "site"},
               {"a/b\\c", "c"},
               {"/", "/"},
               {"", "."}};
  // LastElement splits on both separators whatever the platform. A text made only of separators
  // gives its first character back.
  for (const Last& l : lasts) EXPECT_EQ(LastElement(l.path), l.last) << l.path;
}

}  // namespace
}  // namespace quill::local
