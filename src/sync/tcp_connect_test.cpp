#include "sync/tcp_connect.h"

#include <gtest/gtest.h>

#include <asio/ip/address_v4.hpp>
#include <asio/write.hpp>

#include "local/platform.h"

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

// SFTP hands libssh a copy of the connected socket and lets Asio close its
// own: the connection must live on in the copy alone, until the copy closes.
TEST(ConnectTcpTest, ConnectionLivesOnInADuplicatedSocket) {
  asio::io_context io;
  tcp::acceptor listening(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(io);
  ASSERT_TRUE(ConnectTcp(io, client, "127.0.0.1", std::to_string(listening.local_endpoint().port()),
                         Clock::now() + kConnectLimit)
                  .ok());
  tcp::socket server(io);
  listening.accept(server);

  auto copy = platform::DuplicateSocket(static_cast<platform::SocketHandle>(client.native_handle()));
  ASSERT_TRUE(copy.ok()) << copy.error();
  client.close();

  char byte = 0;
  asio::error_code ec;
  server.non_blocking(true);
  server.read_some(asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::would_block) << "closing Asio's socket ended the connection: " << ec.message();
  asio::write(server, asio::buffer("x", 1));
  EXPECT_TRUE(platform::WaitReadable(*copy, std::chrono::seconds(10)));

  platform::CloseSocket(*copy);
  server.non_blocking(false);
  ASSERT_TRUE(
      platform::WaitReadable(static_cast<platform::SocketHandle>(server.native_handle()), std::chrono::seconds(10)));
  server.read_some(asio::buffer(&byte, 1), ec);
  // The byte left unread makes the close a reset on some systems.
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
}

}  // namespace
}  // namespace quill::sync
