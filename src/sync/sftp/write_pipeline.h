// Writes to an open remote file with several write requests under way at a
// time, as OpenSSH's own client does: waiting for the reply to each write
// before sending the next caps the speed at one chunk per round trip; here
// the round trips overlap. The replies come through the connection's
// dispatcher, so other users of the connection go on meanwhile.
//
// The whole transfer is bounded like any request (RequestDeadline, by the
// bytes the server has taken): a server that answers each write just inside
// the silence limit cannot hold it for longer, and the connection, with
// writes still unanswered, is then given up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

#include "sync/request_deadline.h"
#include "sync/sftp/sftp_connection.h"

namespace quill::sync {

class WritePipeline {
 public:
  // handle: the server's handle of the open file.
  WritePipeline(SftpConnection& connection, std::string_view handle, std::size_t chunk, std::size_t depth);

  // Sends data for the next offsets of the file, in chunks. False once the
  // transfer has failed (see error()).
  bool Write(const char* data, std::size_t size);

  // Waits for the replies still due. True when the server accepted every write.
  bool Finish();

  // Why the transfer failed; lost() tells whether the connection itself was
  // lost (a reply missing or not understood) and can no longer be used.
  const std::string& error() const { return error_; }
  bool lost() const { return lost_; }

 private:
  bool SendChunk(const char* data, std::size_t size);
  bool AwaitOldest();
  void LostWith(const std::string& error);

  SftpConnection& connection_;
  std::string request_prefix_;  // the handle as an SFTP string
  std::size_t chunk_;
  std::size_t depth_;
  std::uint64_t offset_ = 0;
  std::deque<std::pair<std::uint32_t, std::size_t>> pending_;  // the writes not yet answered: id, size
  RequestDeadline deadline_;
  bool failed_ = false;
  bool lost_ = false;
  std::string error_;
};

}  // namespace quill::sync
