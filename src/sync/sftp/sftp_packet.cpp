/*
 * Turns SFTP requests into bytes and reply bytes back into Reply values, checking every field
 * against the bytes it came in. Requests are built from PutU32, PutU64 and PutString and framed by
 * EncodeRequest. Reply bytes arrive in pieces through ReplyStream::Add. ReplyStream::Next uses
 * ReplyLength to find where one reply ends, then ParseReply decodes it with the private Reader,
 * and any fault stops the stream for good. Answers then tells the caller whether the reply's kind
 * fits the request it claims to answer, and DigestRequest and RepliedMd5 build and read the two
 * MD5 extensions.
 */
#include "sync/sftp/sftp_packet.h"

#include "base/md5.h"

namespace quill::sync::sftp {

namespace {

// Bits of the attribute flags word; each set bit means its field follows, in the order
// ReadAttributes reads them.
constexpr std::uint32_t kAttrSize = 0x00000001;
constexpr std::uint32_t kAttrUidGid = 0x00000002;
constexpr std::uint32_t kAttrPermissions = 0x00000004;
constexpr std::uint32_t kAttrAccessTimes = 0x00000008;
constexpr std::uint32_t kAttrExtended = 0x80000000;

// The smallest encoding of a name entry: name, long name and the attribute
// flags. A count of entries is checked against it before anything is kept.
constexpr std::size_t kMinNameEntry = 4 + 4 + 4;
// Likewise an extended attribute: its type and data strings.
constexpr std::size_t kMinExtendedPair = 4 + 4;

// Reads the fields of a packet front to back; any read past the end marks
// the reader failed, and later reads yield nothing.
class Reader {
 public:
  // Holds a view, not a copy, so the bytes must outlive the reader and every view that String or
  // Rest returns.
  explicit Reader(std::string_view bytes) : rest_(bytes) {}

  bool failed() const { return failed_; }
  std::size_t left() const { return rest_.size(); }

  std::uint8_t U8() {
    if (!Need(1)) return 0;
    const auto value = static_cast<std::uint8_t>(rest_[0]);
    rest_.remove_prefix(1);
    return value;
  }

  // Big-endian: the bytes 00 00 01 00 give 256.
  std::uint32_t U32() {
    if (!Need(4)) return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(rest_.data());
    const std::uint32_t value =
        (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
    rest_.remove_prefix(4);
    return value;
  }

  std::uint64_t U64() {
    // The high half is read in its own statement so the two reads happen in order; within one
    // expression the order of the calls would not be fixed.
    const std::uint64_t high = U32();
    return (high << 32) | U32();
  }

  // A length-prefixed string. The view points into the packet, and a failed length or body gives
  // an empty view.
  std::string_view String() {
    const std::uint32_t length = U32();
    if (failed_ || !Need(length)) return {};
    std::string_view value = rest_.substr(0, length);
    rest_.remove_prefix(length);
    return value;
  }

  // Everything not read yet.
  std::string_view Rest() {
    std::string_view rest = rest_;
    rest_ = {};
    return rest;
  }

  // Used when a field parses but breaks a rule, such as a count too large or a handle too long, so
  // the caller's single failed() check covers it.
  void Fail() { failed_ = true; }

 private:
  // On a short read it also empties rest_, so left() is 0 and every later read fails too.
  bool Need(std::size_t size) {
    if (failed_ || rest_.size() < size) {
      failed_ = true;
      rest_ = {};
      return false;
    }
    return true;
  }

  std::string_view rest_;
  bool failed_ = false;
};

// Fields of unset flags stay empty, and uid/gid and times are read only to be skipped. On a failed
// read it returns what it has, and the caller must check in.failed().
Attributes ReadAttributes(Reader& in) {
  Attributes attributes;
  const std::uint32_t flags = in.U32();
  if (flags & kAttrSize) attributes.size = in.U64();
  if (flags & kAttrUidGid) {
    (void)in.U32();
    (void)in.U32();
  }
  if (flags & kAttrPermissions) attributes.permissions = in.U32();
  if (flags & kAttrAccessTimes) {
    (void)in.U32();
    (void)in.U32();
  }
  if (flags & kAttrExtended) {
    const std::uint32_t count = in.U32();
    // Each pair takes at least 8 bytes, so with 10 bytes left a count of 2 or more cannot fit and
    // is refused before the loop spins on it.
    if (count > in.left() / kMinExtendedPair) in.Fail();
    for (std::uint32_t i = 0; i < count && !in.failed(); ++i) {
      (void)in.String();
      (void)in.String();
    }
  }
  return attributes;
}

Error Malformed(std::string_view what) { return Error{"the server sent a malformed " + std::string(what) + " reply"}; }

}  // namespace

namespace {

// File-type bits of the octal mode. For example 040755 & 0170000 gives 040000, a directory.
constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kDirType = 0040000;
constexpr std::uint32_t kRegularType = 0100000;

}  // namespace

// False when the server sent no permissions, as is IsRegularFile.
bool Attributes::IsDirectory() const { return permissions && (*permissions & kTypeMask) == kDirType; }

bool Attributes::IsRegularFile() const { return permissions && (*permissions & kTypeMask) == kRegularType; }

// Most significant byte first: 0x01020304 becomes 01 02 03 04.
void PutU32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

void PutU64(std::string& out, std::uint64_t value) {
  PutU32(out, static_cast<std::uint32_t>(value >> 32));
  PutU32(out, static_cast<std::uint32_t>(value & 0xffffffffu));
}

void PutString(std::string& out, std::string_view text) {
  PutU32(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

// A flags word with only the permissions bit set, then the mode.
void PutPermissions(std::string& out, std::uint32_t permissions) {
  PutU32(out, kAttrPermissions);
  PutU32(out, permissions);
}

// The length counts the type, the id and the body, not itself. A mkdir of "dir/a" with permissions
// has a 17-byte body, so the length is 22.
std::string EncodeRequest(PacketType type, std::uint32_t id, std::string_view body) {
  std::string packet;
  packet.reserve(4 + 1 + 4 + body.size());
  PutU32(packet, static_cast<std::uint32_t>(1 + 4 + body.size()));
  packet += static_cast<char>(type);
  PutU32(packet, id);
  packet.append(body);
  return packet;
}

// Only the first 4 bytes are read, so the bound is checked before any body arrives and a bad
// length fails at once instead of waiting for bytes.
Result<std::uint32_t> ReplyLength(std::string_view header) {
  Reader in(header.substr(0, 4));
  const std::uint32_t length = in.U32();
  if (in.failed()) return Error{"the server's reply was cut short"};
  // Type and id at least.
  if (length < 1 + 4) return Error{"the server sent a reply too short to be one"};
  if (length > kMaxReplyLength) {
    return Error{"the server sent a reply of " + std::to_string(length) + " bytes (at most " +
                 std::to_string(kMaxReplyLength) + " are accepted)"};
  }
  return length;
}

// Type and id are read first, then the fields of that type, and then no bytes may be left over.
Result<Reply> ParseReply(std::string_view packet) {
  Reader in(packet);
  Reply reply;
  const std::uint8_t type = in.U8();
  reply.id = in.U32();
  if (in.failed()) return Malformed("short");
  std::string_view what;
  switch (static_cast<PacketType>(type)) {
    case PacketType::kStatus:
      what = "status";
      reply.code = in.U32();
      // The message and its language tag are missing in the oldest servers.
      if (!in.failed() && in.left() > 0) {
        reply.message = std::string(in.String());
        if (!in.failed() && in.left() > 0) (void)in.String();
      }
      break;
    case PacketType::kHandle:
      what = "handle";
      reply.bytes = std::string(in.String());
      // The string read fine but is empty or longer than kMaxHandleLength.
      if (reply.bytes.empty() || reply.bytes.size() > kMaxHandleLength) in.Fail();
      break;
    case PacketType::kData:
      what = "data";
      reply.bytes = std::string(in.String());
      break;
    case PacketType::kName: {
      what = "name";
      const std::uint32_t count = in.U32();
      // Checked before any entry is kept: a count the packet cannot hold.
      if (count > in.left() / kMinNameEntry) {
        in.Fail();
        break;
      }
      reply.names.reserve(count);
      for (std::uint32_t i = 0; i < count && !in.failed(); ++i) {
        NameEntry entry;
        entry.name = std::string(in.String());
        (void)in.String();  // the long name, meant for people only
        entry.attributes = ReadAttributes(in);
        reply.names.push_back(std::move(entry));
      }
      break;
    }
    case PacketType::kAttrs:
      what = "attributes";
      reply.attributes = ReadAttributes(in);
      break;
    case PacketType::kExtendedReply:
      // What it holds is the extension's: read by whoever asked.
      what = "extended";
      // Rest takes everything, so the leftover check below always passes for this kind.
      reply.bytes = std::string(in.Rest());
      break;
    // Request types reach here too: only the six reply kinds are read.
    default:
      return Error{"the server sent a reply of unknown type " + std::to_string(type)};
  }
  // Fields running past the packet, or bytes left after the last field.
  if (in.failed() || in.left() > 0) return Malformed(what);
  // The type is set only once the whole packet has parsed.
  reply.type = static_cast<PacketType>(type);
  return reply;
}

// Requests not listed, such as close, write, remove or mkdir, are answered by a status alone.
bool Answers(PacketType request, PacketType reply) {
  if (reply == PacketType::kStatus) return true;
  switch (request) {
    case PacketType::kOpen:
    case PacketType::kOpendir:
      return reply == PacketType::kHandle;
    case PacketType::kRead:
      return reply == PacketType::kData;
    case PacketType::kReaddir:
      return reply == PacketType::kName;
    case PacketType::kStat:
    case PacketType::kLstat:
      return reply == PacketType::kAttrs;
    case PacketType::kExtended:
      return reply == PacketType::kExtendedReply;
    default:
      return false;
  }
}

// Both bodies ask for offset 0 and length 0. md5-hash also sends an empty quick-check string, and
// check-file-name sends the algorithm list "md5" and a block size of 0.
std::string DigestRequest(std::string_view extension, std::string_view path) {
  std::string body;
  if (extension == kMd5HashExtension) {
    PutString(body, kMd5HashExtension);
    PutString(body, path);
    PutU64(body, 0);      // from the start...
    PutU64(body, 0);      // ...to the end
    PutString(body, "");  // no quick check: the hash of the whole file
  } else {
    PutString(body, "check-file-name");
    PutString(body, path);
    PutString(body, "md5");
    PutU64(body, 0);
    PutU64(body, 0);
    PutU32(body, 0);  // one hash for the whole range
  }
  return body;
}

std::optional<std::string> RepliedMd5(std::string_view extension, std::string_view body) {
  constexpr std::size_t kMd5Bytes = 16;
  Reader in(body);
  // Servers differ in whether the reply repeats the extension's name first.
  Reader named(body);
  // A second reader tries the extension's name. Only when it matches does reading go on after it;
  // otherwise it starts again from the beginning.
  if (named.String() == extension && !named.failed()) in = named;
  std::string_view hash;
  if (extension == kMd5HashExtension) {
    hash = in.String();
  } else if (in.String() == "md5") {
    hash = in.Rest();
  } else {
    return std::nullopt;
  }
  if (in.failed() || in.left() > 0) return std::nullopt;
  if (hash.size() != kMd5Bytes) return std::nullopt;
  return LowerHex(hash);
}

// Bytes already handed out are dropped before the append, so the buffer holds only what Next has
// not returned. A broken stream ignores input.
void ReplyStream::Add(std::string_view bytes) {
  if (broken_) return;
  buffer_.erase(0, used_);
  used_ = 0;
  buffer_.append(bytes);
}

// It waits for 4 length bytes, then for the whole body. A bad length or a bad body breaks the
// stream and clears the buffer.
Result<std::optional<Reply>> ReplyStream::Next() {
  if (broken_) return Error{"the server's replies are out of step"};
  const std::string_view rest = std::string_view(buffer_).substr(used_);
  if (rest.size() < 4) return std::optional<Reply>();
  auto length = ReplyLength(rest);
  if (!length) {
    broken_ = true;
    buffer_.clear();
    used_ = 0;
    return Error{length.error()};
  }
  // The subtraction cannot wrap, since rest has at least 4 bytes here.
  if (rest.size() - 4 < *length) return std::optional<Reply>();
  auto reply = ParseReply(rest.substr(4, *length));
  used_ += 4 + *length;
  if (!reply) {
    broken_ = true;
    buffer_.clear();
    used_ = 0;
    return Error{reply.error()};
  }
  return std::optional<Reply>(std::move(*reply));
}

}  // namespace quill::sync::sftp
