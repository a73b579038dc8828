// Local files that only POSIX systems have: FIFOs, devices under /dev, sockets.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "local/local_file.h"
#include "testing/testing.h"

namespace quill {
namespace {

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

}  // namespace
}  // namespace quill
