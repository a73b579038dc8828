#include "sync/sftp/silence_watch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace quill::sync {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

class SocketPair {
 public:
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
  ~SocketPair() {
    close(fds_[0]);
    close(fds_[1]);
  }
  int ours() const { return fds_[0]; }
  int peer() const { return fds_[1]; }

 private:
  int fds_[2] = {-1, -1};
};

TEST(SilenceWatchTest, EndsAWaitOnASilentPeerAfterTheLimit) {
  SocketPair sockets;
  SilenceWatch watch(milliseconds(200));
  const auto start = steady_clock::now();
  char byte = 0;
  ssize_t got = 0;
  {
    SilenceScope scope(watch, sockets.ours());
    got = recv(sockets.ours(), &byte, 1, 0);  // the peer never writes
  }
  const auto waited = steady_clock::now() - start;
  EXPECT_EQ(got, 0);
  EXPECT_TRUE(watch.tripped());
  EXPECT_GE(waited, milliseconds(200));
  EXPECT_LT(waited, milliseconds(5000));
}

TEST(SilenceWatchTest, LeavesAnAnsweringPeerAlone) {
  SocketPair sockets;
  SilenceWatch watch(milliseconds(150));
  // Many short waits, together far longer than the limit: each one is
  // answered, so none of them may trip the watch.
  for (int i = 0; i < 8; ++i) {
    SilenceScope scope(watch, sockets.ours());
    std::this_thread::sleep_for(milliseconds(50));
    char byte = 'x';
    ASSERT_EQ(send(sockets.peer(), &byte, 1, 0), 1);
    ASSERT_EQ(recv(sockets.ours(), &byte, 1, 0), 1);
  }
  // Idle time between requests does not count either.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_FALSE(watch.tripped());
  char byte = 'y';
  EXPECT_EQ(send(sockets.ours(), &byte, 1, 0), 1);
}

}  // namespace
}  // namespace quill::sync
