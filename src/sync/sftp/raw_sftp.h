// SFTP requests that libssh 0.10 has no call for, sent on its SFTP channel.
// Used only between libssh's own calls, when none of them waits for a reply:
// every reply that this sends for is read here, so libssh's reading of the
// channel picks up exactly where it left off.
#pragma once

#include <libssh/sftp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quill::sync {

// The status reply of the server to one request.
struct SftpStatusReply {
  std::uint32_t id = 0;
  std::uint32_t code = 0;
  std::string message;
};

class RawSftp {
 public:
  explicit RawSftp(sftp_session sftp) : sftp_(sftp) {}

  // A request id that libssh will not use for a request of its own.
  std::uint32_t NextId();

  // Sends a request packet: its type, id and the rest of its body.
  bool Send(std::uint8_t type, std::uint32_t id, std::string_view body);

  // Reads the next reply, which must be a status reply; nothing when the
  // channel fails or the reply is of another kind.
  std::optional<SftpStatusReply> ReadStatus();

  // Body builders: an SFTP string (length and bytes) and big-endian integers.
  static void PutString(std::string& out, std::string_view text);
  static void PutU32(std::string& out, std::uint32_t value);
  static void PutU64(std::string& out, std::uint64_t value);

 private:
  bool ReadExact(char* data, std::size_t size);

  sftp_session sftp_;
};

inline constexpr std::uint8_t kSftpWrite = 6;
inline constexpr std::uint8_t kSftpExtended = 200;
inline constexpr std::uint8_t kSftpStatus = 101;
inline constexpr std::uint32_t kSftpOk = 0;

}  // namespace quill::sync
