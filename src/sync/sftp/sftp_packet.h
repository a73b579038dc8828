// SFTP version 3 packets: the requests this program sends and the replies it
// reads, as bytes. Pure functions, no connection: every reply field is
// checked against the packet it came in, since a server may send anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quill::sync::sftp {

// Packet types (draft-ietf-secsh-filexfer-02).
enum class PacketType : std::uint8_t {
  kOpen = 3,
  kClose = 4,
  kRead = 5,
  kWrite = 6,
  kLstat = 7,
  kOpendir = 11,
  kReaddir = 12,
  kRemove = 13,
  kMkdir = 14,
  kRmdir = 15,
  kStat = 17,
  kRename = 18,
  kStatus = 101,
  kHandle = 102,
  kData = 103,
  kName = 104,
  kAttrs = 105,
  kExtended = 200,
  kExtendedReply = 201,
};

// Status codes this program tells apart.
inline constexpr std::uint32_t kStatusOk = 0;
inline constexpr std::uint32_t kStatusEof = 1;
inline constexpr std::uint32_t kStatusNoSuchFile = 2;

// Open flags.
inline constexpr std::uint32_t kOpenRead = 0x01;
inline constexpr std::uint32_t kOpenWrite = 0x02;
inline constexpr std::uint32_t kOpenCreate = 0x08;
inline constexpr std::uint32_t kOpenTruncate = 0x10;

// The largest reply accepted, length field excluded. OpenSSH's sftp-server
// sends nothing larger and its client takes nothing larger (256 KiB); it
// bounds what one reply may make this program hold, whatever a server
// claims in the length field.
inline constexpr std::uint32_t kMaxReplyLength = 256 * 1024;

// A handle is at most 256 bytes long in every version of the protocol.
inline constexpr std::size_t kMaxHandleLength = 256;

// The attributes this program reads; the rest are checked and skipped.
struct Attributes {
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> permissions;

  bool IsDirectory() const;
  // Known to be a plain file (not a link, whose size is its own).
  bool IsRegularFile() const;
};

struct NameEntry {
  std::string name;
  Attributes attributes;
};

struct Reply {
  PacketType type = PacketType::kStatus;
  std::uint32_t id = 0;
  // kStatus
  std::uint32_t code = kStatusOk;
  std::string message;
  // kHandle: the handle; kData: the bytes read; kExtendedReply: all after the id
  std::string bytes;
  // kName
  std::vector<NameEntry> names;
  // kAttrs
  Attributes attributes;
};

// A whole request packet, length field included. body is everything after
// the id.
std::string EncodeRequest(PacketType type, std::uint32_t id, std::string_view body);

// Request bodies: an SFTP string and big-endian integers.
void PutString(std::string& out, std::string_view text);
void PutU32(std::string& out, std::uint32_t value);
void PutU64(std::string& out, std::uint64_t value);
// Attributes with permissions alone (for open and mkdir).
void PutPermissions(std::string& out, std::uint32_t permissions);

// The length of the packet whose length field opens header (4 bytes); an
// error when it is out of bounds (empty, or over kMaxReplyLength).
Result<std::uint32_t> ReplyLength(std::string_view header);

// The extensions that compute a file's MD5 on the server: md5-hash, and
// check-file with the algorithm "md5" (draft-ietf-secsh-filexfer-extensions).
inline constexpr std::string_view kMd5HashExtension = "md5-hash";
inline constexpr std::string_view kCheckFileExtension = "check-file";
// The body of the extended request that asks extension for the MD5 of the
// whole file at path.
std::string DigestRequest(std::string_view extension, std::string_view path);
// The MD5 in the body of the reply to it, as 32 lower-case hex digits;
// nothing when it holds none (another algorithm, an empty or odd hash).
std::optional<std::string> RepliedMd5(std::string_view extension, std::string_view body);

// Parses one reply packet, length field excluded. An error when it is not a
// well-formed reply of the six kinds a client receives.
Result<Reply> ParseReply(std::string_view packet);

// Whether a reply of kind reply may answer a request of kind request: a
// status answers every request, the other kinds only their own requests.
bool Answers(PacketType request, PacketType reply);

// Whole replies out of bytes that arrive in pieces of any size. Holds at
// most one reply's bytes beyond what was last added.
class ReplyStream {
 public:
  void Add(std::string_view bytes);
  // The next whole reply, nothing while it is still on its way, or the
  // fault that puts the stream out of step for good.
  Result<std::optional<Reply>> Next();

 private:
  std::string buffer_;
  std::size_t used_ = 0;  // bytes of buffer_ already handed out
  bool broken_ = false;
};

}  // namespace quill::sync::sftp
