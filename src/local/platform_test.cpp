#include "local/platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "local/files.h"
#include "testing/testing.h"

namespace quill::platform {
namespace {

namespace fs = std::filesystem;

std::string Contents(const fs::path& path) { return local::ReadFile(path).bytes; }

// A new profile is only ever a new file: whatever already has the name (a
// file, a directory, a link to a file the user cares about, a link to where
// a file could be made) is left exactly as it was.
TEST(CreatePrivateFileTest, NeverReplacesNorFollows) {
  testing::TempDir dir;
  const fs::path fresh = dir.path() / "fresh.json";
  ASSERT_TRUE(CreatePrivateFile(fresh, "{}\n").ok());
  EXPECT_EQ(Contents(fresh), "{}\n");

  const fs::path precious = dir.Write("precious.txt", "keep me");
  const fs::path elsewhere = dir.path() / "elsewhere.txt";
  fs::create_directory(dir.path() / "folder.json");
  struct Case {
    const char* name;
    bool link;
    fs::path target;
  } cases[] = {
      {"precious.txt", false, {}},
      {"folder.json", false, {}},
      {"link.json", true, precious},
      {"dangling.json", true, elsewhere},
  };
  for (const Case& c : cases) {
    const fs::path path = dir.path() / c.name;
    if (c.link) {
      std::error_code ec;
      fs::create_symlink(c.target, path, ec);
      if (ec) continue;  // a system (or Wine) that makes no links by default
    }
    Status made = CreatePrivateFile(path, "secret");
    ASSERT_FALSE(made.ok()) << c.name;
    EXPECT_EQ(made.error(), ErrorText("open", path, std::make_error_code(std::errc::file_exists))) << c.name;
  }
  EXPECT_EQ(Contents(precious), "keep me");
  EXPECT_EQ(StatusOf(elsewhere), PathState::kMissing);
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder.json"));
}

// Names beyond ASCII and paths longer than Windows' classic 260 characters go
// through every file operation and come back as the same UTF-8 text.
TEST(PlatformFilesTest, NamesBeyondAsciiAndLongPathsRoundTrip) {
  testing::TempDir dir;
  fs::path deep = dir.path() / PathFromText("caf\u00e9 \u65e5\u672c");
  while (PathText(deep).size() < 300) deep /= PathFromText("release-\u00fcber-" + std::string(20, 'x'));
  ASSERT_TRUE(MakePrivateDirectory(deep).ok());
  ASSERT_EQ(StatusOf(deep), PathState::kExists);

  const fs::path file = deep / PathFromText("\u00e9t\u00e9.json");
  ASSERT_TRUE(CreatePrivateFile(file, "12345").ok());
  Result<EntryInfo> info = LinkStatus(file);
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_FALSE(info->is_directory);
  EXPECT_EQ(info->size, 5);

  Result<ReadableFile> opened = OpenForReading(PathFromText(PathText(file)));
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened->stamp.size, 5);
  std::fclose(opened->file);

  std::vector<fs::path> names;
  ASSERT_TRUE(ListNames(deep, names));
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(PathText(names[0]), "\u00e9t\u00e9.json");
}

TEST(PlatformFilesTest, OpeningRefusesWhatIsNoFile) {
  testing::TempDir dir;
  const fs::path missing = dir.path() / "missing";
  struct Case {
    fs::path path;
    std::errc reason;
  } cases[] = {
      {missing, std::errc::no_such_file_or_directory},
      {dir.path(), std::errc::is_a_directory},
  };
  for (const Case& c : cases) {
    Result<ReadableFile> opened = OpenForReading(c.path);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), ErrorText("open", c.path, std::make_error_code(c.reason)));
  }
  EXPECT_EQ(StatusOf(missing), PathState::kMissing);
  EXPECT_FALSE(LinkStatus(missing).ok());
  // "C:\temp" read as C:<TAB>emp: a name Windows cannot hold is as missing
  // as one that POSIX merely has not got.
  EXPECT_EQ(StatusOf(dir.path() / "\temp"), PathState::kMissing);
}

}  // namespace
}  // namespace quill::platform
