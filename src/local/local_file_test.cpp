#include "local/local_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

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
  char buffer[4];
  bool first = true;
  for (;;) {
    Result<std::size_t> got = file.Read(buffer, sizeof buffer);
    if (!got) return Error{got.error()};
    if (*got == 0) return out;
    out.append(buffer, *got);
    if (first) between();
    first = false;
  }
}

TEST(LocalFileTest, ReadsARegularFileWholeAndThroughALink) {
  quill::testing::TempDir tmp;
  const auto path = tmp.Write("a.txt", "hello world");
  std::vector<std::filesystem::path> names = {path};
#ifndef _WIN32
  std::filesystem::create_symlink(path, tmp.path() / "link");
  names.push_back(tmp.path() / "link");
#endif
  for (const auto& name : names) {
    auto file = LocalFile::Open(name.string());
    ASSERT_TRUE(file.ok()) << file.error();
    EXPECT_EQ(ReadAll(*file).value(), "hello world");
  }
}

#ifndef _WIN32
// Nothing but a regular file is sent: the others would block the run (a FIFO
// without a writer) or never end (a device).
TEST(LocalFileTest, RefusesEverythingButRegularFilesWithoutBlocking) {
  quill::testing::TempDir tmp;
  const auto fifo = tmp.path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto zero = tmp.path() / "zero";
  std::filesystem::create_symlink("/dev/zero", zero);
  const auto socket_path = tmp.path() / "sock";
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::filesystem::create_directory(tmp.path() / "dir");

  const struct {
    std::filesystem::path path;
    const char* reason;
  } cases[] = {{fifo, "not a regular file but a FIFO"},
               {zero, "not a regular file but a character device"},
               {socket_path, "not a regular file but a socket"},
               {tmp.path() / "dir", "Is a directory"},
               {tmp.path() / "missing", "No such file or directory"}};
  for (const auto& c : cases) {
    auto file = LocalFile::Open(c.path.string());
    ASSERT_FALSE(file.ok()) << c.path;
    EXPECT_EQ(file.error(), "open " + c.path.string() + ": " + c.reason);
  }
  close(sock);
}

#endif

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
         std::filesystem::last_write_time(path, before - std::chrono::hours(1));
       }},
  };
  for (const auto& c : cases) {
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
  EXPECT_EQ(file->Read(buffer, sizeof buffer).value(), 4u);
  auto end = file->Read(buffer, sizeof buffer);
  ASSERT_FALSE(end.ok());
  EXPECT_THAT(end.error(), HasSubstr("changed while sending"));
}

}  // namespace
}  // namespace quill
