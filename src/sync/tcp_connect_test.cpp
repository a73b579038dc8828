#include "sync/tcp_connect.h"

#include <gtest/gtest.h>

#include <asio/ip/address_v4.hpp>

namespace quill::sync {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A loopback port that was just given up: connecting to it is refused.
unsigned short ClosedPort(asio::io_context& io) {
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

// Both transports reach their servers here. A refused connection is known at
// once and worded as on Linux on every system (on Windows, Asio's own text is
// the system's, and the C library has none); the bound holds whatever the
// network does.
TEST(ConnectTcpTest, ReachesRefusesAndKeepsItsBound) {
  asio::io_context io;
  tcp::acceptor listening(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const std::string open_port = std::to_string(listening.local_endpoint().port());
  const std::string closed_port = std::to_string(ClosedPort(io));

  tcp::socket socket(io);
  auto reached = ConnectTcp(io, socket, "127.0.0.1", open_port, Clock::now() + kConnectLimit);
  ASSERT_TRUE(reached.ok()) << reached.error().reason;
  EXPECT_EQ(reached->port(), listening.local_endpoint().port());
  EXPECT_TRUE(socket.is_open());

  tcp::socket refused_socket(io);
  const auto start = Clock::now();
  auto refused = ConnectTcp(io, refused_socket, "127.0.0.1", closed_port, start + kConnectLimit);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().step, TcpFailure::Step::kConnect);
  EXPECT_EQ(refused.error().reason, "Connection refused");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(refused_socket.is_open());

  tcp::socket late_socket(io);
  auto late = ConnectTcp(io, late_socket, "127.0.0.1", open_port, Clock::now() - std::chrono::seconds(1));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().step, TcpFailure::Step::kTimedOut);
  EXPECT_FALSE(late_socket.is_open());
}

}  // namespace
}  // namespace quill::sync
