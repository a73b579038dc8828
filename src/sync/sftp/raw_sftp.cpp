/*
 * Builds SFTP request packets by hand and reads the server's status reply from libssh's own SFTP
 * channel. Send writes a four-byte length, the type byte and the request id, then the body.
 * ReadStatus reads a length, then exactly that many bytes, and accepts only a status packet. Each
 * Send must be followed by its ReadStatus before libssh reads the channel again, or libssh would
 * find a reply it never asked for.
 */
#include "sync/sftp/raw_sftp.h"

#include <libssh/libssh.h>

namespace quill::sync {

namespace {

// A reply is a status: code, message, language tag. Anything larger is not
// one a well-behaved server sends to these requests.
constexpr std::uint32_t kMaxStatusLength = 64 * 1024;

std::uint32_t GetU32(const char* data) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

}  // namespace

// Pre-increments the same counter libssh numbers its own requests from, so later libssh requests
// get later ids than this one.
std::uint32_t RawSftp::NextId() { return ++sftp_->id_counter; }

void RawSftp::PutU32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

void RawSftp::PutU64(std::string& out, std::uint64_t value) {
  PutU32(out, static_cast<std::uint32_t>(value >> 32));
  PutU32(out, static_cast<std::uint32_t>(value & 0xffffffffu));
}

void RawSftp::PutString(std::string& out, std::string_view text) {
  PutU32(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

bool RawSftp::Send(std::uint8_t type, std::uint32_t id, std::string_view body) {
  std::string header;
  // The length counts the type byte, the four-byte id and the body, but not itself: a 10-byte body
  // gives 15.
  PutU32(header, static_cast<std::uint32_t>(1 + 4 + body.size()));
  header += static_cast<char>(type);
  PutU32(header, id);
  if (ssh_channel_write(sftp_->channel, header.data(), static_cast<uint32_t>(header.size())) !=
      static_cast<int>(header.size())) {
    return false;
  }
  // The body may be larger than one write of the channel takes.
  std::size_t sent = 0;
  while (sent < body.size()) {
    const int written =
        ssh_channel_write(sftp_->channel, body.data() + sent, static_cast<uint32_t>(body.size() - sent));
    // Zero is treated as failure as well, so a channel that takes nothing cannot keep this loop
    // spinning.
    if (written <= 0) return false;
    sent += static_cast<std::size_t>(written);
  }
  return true;
}

bool RawSftp::ReadExact(char* data, std::size_t size) {
  while (size > 0) {
    const int got = ssh_channel_read(sftp_->channel, data, static_cast<uint32_t>(size), 0);
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<SftpStatusReply> RawSftp::ReadStatus() {
  char length_bytes[4];
  if (!ReadExact(length_bytes, sizeof length_bytes)) return std::nullopt;
  const std::uint32_t length = GetU32(length_bytes);
  // Nine bytes is the least a status holds (type, id, code); the 64 KiB cap keeps a corrupt length
  // from allocating a huge buffer.
  if (length < 1 + 4 + 4 || length > kMaxStatusLength) return std::nullopt;
  std::string packet(length, '\0');
  if (!ReadExact(packet.data(), packet.size())) return std::nullopt;
  if (static_cast<std::uint8_t>(packet[0]) != kSftpStatus) return std::nullopt;
  SftpStatusReply reply;
  reply.id = GetU32(packet.data() + 1);
  reply.code = GetU32(packet.data() + 5);
  // The message is optional in the oldest protocol versions.
  if (packet.size() >= 13) {
    const std::uint32_t message_length = GetU32(packet.data() + 9);
    // A message length that overruns the packet leaves message empty instead of reading past the
    // end; a 20-byte packet allows at most 7 message bytes.
    if (message_length <= packet.size() - 13) reply.message = packet.substr(13, message_length);
  }
  return reply;
}

}  // namespace quill::sync
