// Reaching a server: the one way every transport opens its TCP connection.
// The host name is looked up and each of its addresses tried in turn, within
// one bound, by Asio, which learns of a failed connect on every system (a
// refused connection is known at once, on Windows too, where a wait that
// watches only for readable and writable sockets never hears of it).
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <string>
#include <system_error>

#include "base/result.h"

namespace quill::sync {

// How long reaching a server (the look-up, and the connect to each address)
// may take in all.
inline constexpr std::chrono::seconds kConnectLimit{30};

// Why a server could not be reached. The transports word it.
struct TcpFailure {
  enum class Step { kLookUp, kConnect, kTimedOut };
  Step step;
  std::string reason;  // the system's, as SocketErrorText gives it
};

// Connects socket to host:port, running io until deadline at the latest.
// On failure the socket is closed. Gives the address it reached.
Result<asio::ip::tcp::endpoint, TcpFailure> ConnectTcp(asio::io_context& io, asio::ip::tcp::socket& socket,
                                                       const std::string& host, const std::string& port,
                                                       std::chrono::steady_clock::time_point deadline);

// The text of a socket or look-up error, the same on every system: the
// common failures in the words Linux uses, since Windows words them in its
// own (and its C library knows no text for them at all); any other as the
// system gives it.
std::string SocketErrorText(const std::error_code& error);

}  // namespace quill::sync
