#include "sync/tcp_connect.h"

#include <asio/connect.hpp>
#include <asio/error.hpp>
#include <optional>
#include <system_error>
#include <utility>

namespace quill::sync {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Runs io until the operation that start began has ended, or until deadline;
// then cancel ends it, and the wait gives asio::error::timed_out.
template <class Start, class Cancel>
asio::error_code RunUntil(asio::io_context& io, Clock::time_point deadline, Start start, Cancel cancel) {
  std::optional<asio::error_code> outcome;
  start([&outcome](const asio::error_code& ec) { outcome = ec; });
  io.restart();
  io.run_until(deadline);
  if (outcome) return *outcome;
  cancel();
  io.restart();
  io.run();
  return asio::error::timed_out;
}

}  // namespace

Result<tcp::endpoint, TcpFailure> ConnectTcp(asio::io_context& io, tcp::socket& socket, const std::string& host,
                                             const std::string& port, Clock::time_point deadline) {
  tcp::resolver resolver(io);
  tcp::resolver::results_type addresses;
  asio::error_code ec;
  try {
    ec = RunUntil(
        io, deadline,
        [&](auto done) {
          resolver.async_resolve(host, port,
                                 [&addresses, done](const asio::error_code& e, tcp::resolver::results_type r) {
                                   addresses = std::move(r);
                                   done(e);
                                 });
        },
        [&] { resolver.cancel(); });
  } catch (const std::system_error& error) {
    // The look-up runs on a thread of its own, which a process near its
    // address-space limit may not be granted: this connection is not made,
    // and a run goes on with the sessions it has.
    return TcpFailure{TcpFailure::Step::kLookUp, error.code().message()};
  }
  if (ec == asio::error::timed_out) return TcpFailure{TcpFailure::Step::kTimedOut, SocketErrorText(ec)};
  if (ec) return TcpFailure{TcpFailure::Step::kLookUp, SocketErrorText(ec)};

  tcp::endpoint reached;
  ec = RunUntil(
      io, deadline,
      [&](auto done) {
        asio::async_connect(socket, addresses, [&reached, done](const asio::error_code& e, const tcp::endpoint& at) {
          reached = at;
          done(e);
        });
      },
      [&] {
        asio::error_code ignored;
        socket.close(ignored);
      });
  if (ec) {
    asio::error_code ignored;
    socket.close(ignored);
    const auto step = ec == asio::error::timed_out ? TcpFailure::Step::kTimedOut : TcpFailure::Step::kConnect;
    return TcpFailure{step, SocketErrorText(ec)};
  }
  return reached;
}

std::string SocketErrorText(const std::error_code& error) {
  struct Known {
    std::error_code code;
    const char* text;
  };
  // glibc's and Asio's texts on Linux; a unit test holds them to it there.
  static const Known kKnown[] = {
      {asio::error::connection_refused, "Connection refused"},
      {asio::error::timed_out, "Connection timed out"},
      {asio::error::host_unreachable, "No route to host"},
      {asio::error::network_unreachable, "Network is unreachable"},
      {asio::error::network_down, "Network is down"},
      {asio::error::connection_reset, "Connection reset by peer"},
      {asio::error::connection_aborted, "Software caused connection abort"},
      {asio::error::access_denied, "Permission denied"},
      {asio::error::address_family_not_supported, "Address family not supported by protocol"},
      {asio::error::host_not_found, "Host not found (authoritative)"},
      {asio::error::host_not_found_try_again, "Host not found (non-authoritative), try again later"},
      {asio::error::no_data, "The query is valid, but it does not have associated data"},
      {asio::error::no_recovery, "A non-recoverable error occurred during database lookup"},
      {asio::error::service_not_found, "Service not found"},
  };
  for (const Known& known : kKnown) {
    if (error == known.code) return known.text;
  }
  return error.message();
}

}  // namespace quill::sync
