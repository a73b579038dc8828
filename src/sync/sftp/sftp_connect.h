// Opening an SFTP session: an SSH connection with password authentication and
// the server's host key checked against the user's known_hosts, then the SFTP
// subsystem on it.
#pragma once

#include <chrono>
#include <cstddef>

#include "sync/remote.h"

namespace quill::sync {

struct SftpOptions {
  // A request fails once the server has been silent this long.
  std::chrono::milliseconds silence_limit = kRemoteSilenceLimit;
  // Bytes per write request; 0 picks the size that suits the server.
  std::size_t write_chunk = 0;
};

Connection ConnectSftp(const ConnectParams& params);
Connection ConnectSftp(const ConnectParams& params, const SftpOptions& options);

}  // namespace quill::sync
