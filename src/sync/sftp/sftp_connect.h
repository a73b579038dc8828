// Opening an SFTP session: an SSH connection with password authentication and
// the server's host key checked against the user's known_hosts, then the SFTP
// subsystem on it.
#pragma once

#include <chrono>
#include <cstddef>

#include "sync/remote.h"

namespace quill::sync {

// Uploads send write requests of kWriteChunk bytes, with up to kWriteDepth of
// them awaiting their replies at a time (2 MiB under way, as OpenSSH's own
// client keeps). 32 KiB is the largest write that every server must take.
// Measured with bench/sftp_bench.sh: over a 20 ms round trip this was the
// fastest setting and as fast as `sftp -b`, where one write at a time manages
// 1.4 MB/s; on loopback it is as fast as `sftp -b` too.
inline constexpr std::size_t kWriteChunk = 32 * 1024;
inline constexpr std::size_t kWriteDepth = 64;

struct SftpOptions {
  // A request fails once the server has been silent this long.
  std::chrono::milliseconds silence_limit = kRemoteSilenceLimit;
  // Uploads: bytes per write request, and how many may await their reply.
  std::size_t write_chunk = kWriteChunk;
  std::size_t write_depth = kWriteDepth;
};

Connection ConnectSftp(const ConnectParams& params);
Connection ConnectSftp(const ConnectParams& params, const SftpOptions& options);

}  // namespace quill::sync
