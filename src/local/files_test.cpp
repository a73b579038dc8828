#include "local/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "local/path_text.h"
#include "local/platform.h"
#include "profile/new_profile.h"
#include "testing/testing.h"

namespace quill::local {
namespace {

namespace fs = std::filesystem;

// A file of the given size that takes no room on disk.
void Sized(const fs::path& path, std::uintmax_t size) {
  fs::create_directories(path.parent_path());
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fclose(f);
  }
  fs::resize_file(path, size);
}

// Runs check in a child process that permissions bind (root's would not be),
// below a tree that the child may enter.
bool HoldsWithoutPrivilege(const fs::path& tree, const std::function<bool()>& check) {
  for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && fs::status(it->path()).permissions() != fs::perms::none) {
      fs::permissions(it->path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    }
  }
  fs::permissions(tree, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ReadFileTest, TellsMissingFromEmpty) {
  testing::TempDir dir;
  dir.Write("a.json", std::string("{\0}\r\n", 5));
  FileContent file = ReadFile(dir.path() / "a.json");
  EXPECT_TRUE(file.exists);
  EXPECT_EQ(file.bytes, std::string("{\0}\r\n", 5));

  FileContent missing = ReadFile(dir.path() / "none" / "a.json");
  EXPECT_FALSE(missing.exists);
  EXPECT_EQ(missing.bytes, "");

  FileContent directory = ReadFile(dir.path());
  EXPECT_TRUE(directory.exists);
  EXPECT_EQ(directory.bytes, "");

  EXPECT_FALSE(ReadFile(dir.path() / std::string("a.json\0x", 8)).exists);

  fs::path locked = dir.Write("locked", "secret");
  fs::permissions(locked, fs::perms::none);
  EXPECT_TRUE(HoldsWithoutPrivilege(dir.path(), [&] {
    FileContent file = ReadFile(locked);
    return file.exists && file.bytes.empty();
  }));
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
  for (const Case& c : cases) {
    testing::TempDir dir;
    Sized(dir.path() / "release" / "a.bin", c.first);
    Sized(dir.path() / "release" / "sub" / "deeper" / "b.bin", c.second);
    EXPECT_EQ(DirSizeMB(dir.path() / "release"), c.text) << c.first << " + " << c.second;
  }
  testing::TempDir dir;
  EXPECT_EQ(DirSizeMB(dir.path() / "missing"), "");
  Sized(dir.path() / "one.bin", kMiB);
  EXPECT_EQ(DirSizeMB(dir.path() / "one.bin"), " (1 MB)");  // a file as the root counts
}

TEST(DirSizeTest, CountsLinksByTheirOwnSizeAndFollowsNone) {
  testing::TempDir dir;
  Sized(dir.path() / "outside" / "big.bin", 4 * 1024 * 1024);
  dir.Write("release/a.txt", "12345");
  fs::create_directory_symlink(dir.path() / "outside", dir.path() / "release" / "link");
  const std::int64_t link_size = static_cast<std::int64_t>((dir.path() / "outside").string().size());
  EXPECT_EQ(TreeSize(dir.path() / "release"), 5 + link_size);
  fs::create_directory_symlink(dir.path() / "outside", dir.path() / "root-link");
  EXPECT_EQ(TreeSize(dir.path() / "root-link"), link_size);
}

TEST(DirSizeTest, StopsAtTheFirstUnreadableDirectory) {
  testing::TempDir dir;
  dir.Write("release/a/1", "1");
  dir.Write("release/b/22", "22");
  dir.Write("release/c/333", "333");
  fs::permissions(dir.path() / "release" / "b", fs::perms::none);
  EXPECT_TRUE(HoldsWithoutPrivilege(dir.path(), [&] { return TreeSize(dir.path() / "release") == 1; }));
  EXPECT_TRUE(HoldsWithoutPrivilege(dir.path(), [&] { return TreeSize(dir.path() / "release" / "c") == 3; }));
}

TEST(ListConnectionsTest, KeepsJsonFilesInByteOrder) {
  testing::TempDir dir;
  for (const char* name :
       {"b.json", "B.json", "a.json", ".json", "a.b.json", "a.JSON", "notes.txt", "json", "c.json.bak"}) {
    dir.Write(name, "{}");
  }
  fs::create_directory(dir.path() / "folder.json");
  fs::create_symlink(dir.path() / "a.json", dir.path() / "link.json");
  EXPECT_EQ(ListConnections(dir.path()),
            (std::vector<std::string>{".json", "B.json", "a.b.json", "a.json", "b.json", "link.json"}));
  EXPECT_TRUE(ListConnections(dir.path() / "missing").empty());
  EXPECT_TRUE(ListConnections(dir.path() / "a.json").empty());
}

TEST(WriteJsonTest, NewProfileIsTabIndentedWithoutFinalLineEnd) {
  Profile conf;
  conf.connection_type = kFtpType;
  conf.port = 21;
  Result<std::string> text = IndentedJson(ProfileJson(conf));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            "{\n\t\"LocalReleasePath\": \"\",\n\t\"ConnectionType\": \"FTP\",\n\t\"Host\": \"\",\n\t\"Port\": 21,\n"
            "\t\"Username\": \"\",\n\t\"Password\": \"\",\n\t\"RemotetDirectory\": \"\"\n}");
  conf.host = "\xFF";
  EXPECT_FALSE(IndentedJson(ProfileJson(conf)).ok());  // not UTF-8: the writer refuses
}

TEST(PlatformTest, ProfileFilesAndTheirDirectoryArePrivate) {
  testing::TempDir dir;
  fs::path connections = dir.path() / "bin" / "connections";
  ASSERT_TRUE(platform::MakePrivateDirectory(connections).ok());
  EXPECT_EQ(fs::status(connections).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(platform::MakePrivateDirectory(connections).ok());

  fs::path file = connections / "a.json";
  ASSERT_TRUE(platform::WritePrivateFile(file, "{}").ok());
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadFile(file).bytes, "{}");

  Status failed = platform::WritePrivateFile(connections / "no" / "b.json", "{}");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "open " + (connections / "no" / "b.json").string() + ": No such file or directory");
}

// A profile is only ever a new file: what is there already, and any link,
// dangling or not, is left as it is.
TEST(PlatformTest, ProfileFileIsNeverWrittenOverOrThroughALink) {
  testing::TempDir dir;
  const fs::path existing = dir.path() / "site.json";
  ASSERT_TRUE(platform::WritePrivateFile(existing, "mine").ok());
  const fs::path elsewhere = dir.path() / "elsewhere.txt";
  fs::create_symlink(elsewhere, dir.path() / "trap.json");
  fs::create_symlink(existing, dir.path() / "alias.json");

  for (const char* name : {"site.json", "trap.json", "alias.json"}) {
    SCOPED_TRACE(name);
    Status written = platform::WritePrivateFile(dir.path() / name, "{}");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "open " + (dir.path() / name).string() + ": File exists");
  }
  EXPECT_EQ(ReadFile(existing).bytes, "mine");
  EXPECT_FALSE(fs::exists(elsewhere));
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
  for (const Join& j : joins) EXPECT_EQ(JoinClean({j.base, "archive", "logrelease.json"}), j.joined) << j.base;
#ifdef _WIN32
  // A release on a network share stays there.
  EXPECT_EQ(JoinClean({"\\\\nas\\web\\\\site\\", "archive", "logrelease.json"}),
            "\\\\nas\\web\\site\\archive\\logrelease.json");
  EXPECT_EQ(JoinClean({"//nas/web/site", "a/b.css"}), "\\\\nas\\web\\site\\a\\b.css");
#endif

  struct Last {
    std::string path, last;
  } lasts[] = {{"D:\\web\\release", "release"},
               {"D:\\web\\release\\", "release"},
               {"/srv/site//", "site"},
               {"site", "site"},
               {"a/b\\c", "c"},
               {"/", "/"},
               {"", "."}};
  for (const Last& l : lasts) EXPECT_EQ(LastElement(l.path), l.last) << l.path;
}

}  // namespace
}  // namespace quill::local
