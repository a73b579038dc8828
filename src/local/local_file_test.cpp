/*
 * Tests LocalFile against real files: a whole read, also through a link, a file changed between
 * reads that must fail at its end, and a file grown after opening that yields only its opened
 * size. ReadAll drives Read with a small buffer, so several reads happen and a change can fall
 * between them.
 */
#include "local/local_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/testing.h"

namespace quill {
namespace {

using ::testing::HasSubstr;

// Reads the whole file in small pieces, calling between after the first one.
Result<std::string> ReadAll(
    LocalFile& file, const std::function<void()>& between = [] {}) {
  std::string out;
  // Four bytes make "0123456789" take three reads, so the change lands in the middle of the file.
  char buffer[4];
  bool first = true;
  for (;;) {
    Result<std::size_t> got = file.Read(buffer, sizeof buffer);
    if (!got) return Error{got.error()};
    if (*got == 0) return out;
    out.append(buffer, *got);
    // The change runs once, after the first chunk has been read.
    if (first) between();
    first = false;
  }
}

TEST(LocalFileTest, ReadsARegularFileWholeAndThroughALink) {
  quill::testing::TempDir tmp;
  const auto path = tmp.Write("a.txt", "hello world");
  std::vector<std::filesystem::path> names = {path};
  std::error_code no_links;  // Windows without developer mode makes none
  std::filesystem::create_symlink(path, tmp.path() / "link", no_links);
  if (!no_links) names.push_back(tmp.path() / "link");
  for (const auto& name : names) {
    auto file = LocalFile::Open(name.string());
    ASSERT_TRUE(file.ok()) << file.error();
    EXPECT_EQ(ReadAll(*file).value(), "hello world");
  }
}

TEST(LocalFileTest, FileChangedWhileReadFailsAtItsEnd) {
  quill::testing::TempDir tmp;
  const auto path = tmp.Write("f", "0123456789");
  const struct {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"shrunk", [&] { std::filesystem::resize_file(path, 3); }},
      {"rewritten, same size",
       [&] {
         const auto before = std::filesystem::last_write_time(path);
         std::FILE* f = std::fopen(path.string().c_str(), "r+b");
         std::fputs("ABCDEFGHIJ", f);
         std::fclose(f);
         // The size is unchanged, so only modified_ns can tell. Setting it an hour before the old
         // time makes it differ, however coarse the file system's clock is.
         std::filesystem::last_write_time(path, before - std::chrono::hours(1));
       }},
  };
  for (const auto& c : cases) {
    // Each case starts again from the ten original bytes and a file opened afresh.
    tmp.Write("f", "0123456789");
    auto file = LocalFile::Open(path.string());
    ASSERT_TRUE(file.ok());
    auto read = ReadAll(*file, c.change);
    ASSERT_FALSE(read.ok()) << c.name;
    EXPECT_EQ(read.error(), kChangedWhileSending) << c.name;
  }
}

TEST(LocalFileTest, NeverReadsMoreThanTheSizeWhenOpened) {
  quill::testing::TempDir tmp;
  const auto path = tmp.Write("f", "0123");
  auto file = LocalFile::Open(path.string());
  ASSERT_TRUE(file.ok());
  std::FILE* f = std::fopen(path.string().c_str(), "ab");
  std::fputs("more bytes", f);
  std::fclose(f);
  char buffer[64];
  // Ten bytes were appended, but only the 4 present at opening come back.
  EXPECT_EQ(file->Read(buffer, sizeof buffer).value(), 4u);
  // The count is used up, and End sees a size of 14 against the opened 4.
  auto end = file->Read(buffer, sizeof buffer);
  ASSERT_FALSE(end.ok());
  EXPECT_THAT(end.error(), HasSubstr("changed while sending"));
}

}  // namespace
}  // namespace quill
