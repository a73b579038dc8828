/*
 * Checks, on the system whose wording the table copies, that SocketErrorText gives each listed
 * error exactly the system's own message.
 */
#include <gtest/gtest.h>

#include <asio/error.hpp>

#include "sync/tcp_connect.h"

namespace quill::sync {
namespace {

// The texts that every system shows are the ones Linux gives itself.
TEST(SocketErrorTextTest, IsLinuxOwnTextOnLinux) {
  // These codes repeat SocketErrorText's table; a code added there but not here goes unchecked.
  const std::error_code errors[] = {
      asio::error::connection_refused,
      asio::error::timed_out,
      asio::error::host_unreachable,
      asio::error::network_unreachable,
      asio::error::network_down,
      asio::error::connection_reset,
      asio::error::connection_aborted,
      asio::error::access_denied,
      asio::error::address_family_not_supported,
      asio::error::host_not_found,
      asio::error::host_not_found_try_again,
      asio::error::no_data,
      asio::error::no_recovery,
      asio::error::service_not_found,
  };
  for (const std::error_code& error : errors) EXPECT_EQ(SocketErrorText(error), error.message());
}

}  // namespace
}  // namespace quill::sync
