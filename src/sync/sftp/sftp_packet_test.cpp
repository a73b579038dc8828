/*
 * Unit tests for the packet code. They build reply bytes by hand with PutU32 and PutString and
 * feed them through a ReplyStream, so framing and parsing are checked together. They cover request
 * framing, each reply kind, both MD5 extensions, malformed replies, replies split at every byte,
 * and which reply kinds answer which requests.
 */
#include "sync/sftp/sftp_packet.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quill::sync::sftp {
namespace {

// One big-endian 4-byte integer as text, for building expected bytes.
std::string U32(std::uint32_t value) {
  std::string out;
  PutU32(out, value);
  return out;
}

// A 4-byte length, then the text: Str("ab") is 00 00 00 02 'a' 'b'.
std::string Str(std::string_view text) {
  std::string out;
  PutString(out, text);
  return out;
}

// A reply as the server sends it: length field, type, id 7, then body.
std::string Packet(PacketType type, const std::string& body) {
  // The length counts the type byte, the 4-byte id and the body.
  std::string packet;
  PutU32(packet, static_cast<std::uint32_t>(1 + 4 + body.size()));
  packet += static_cast<char>(type);
  PutU32(packet, 7);
  return packet + body;
}

// Goes through a ReplyStream so ReplyLength also runs. A reply still waiting for bytes becomes the
// error "incomplete", which the malformed cases refuse to count as a fault.
Result<Reply> ParseWhole(const std::string& packet) {
  ReplyStream stream;
  stream.Add(packet);
  auto next = stream.Next();
  if (!next) return Error{next.error()};
  if (!*next) return Error{"incomplete"};
  return std::move(**next);
}

TEST(SftpPacketTest, RequestsAreFramedWithLengthTypeAndId) {
  std::string body = Str("dir/a");
  PutPermissions(body, 0777);
  const std::string packet = EncodeRequest(PacketType::kMkdir, 0x01020304, body);
  // 1 type byte, 4 id bytes, 4 + 5 for the path and 4 + 4 for the permissions make 22. 0x0e is 14,
  // the mkdir type.
  EXPECT_EQ(packet, U32(1 + 4 + 4 + 5 + 8) + "\x0e" + U32(0x01020304) + U32(5) + "dir/a" + U32(4) + U32(0777));
}

TEST(SftpPacketTest, ReadsEachKindOfReply) {
  // Code 2 is kStatusNoSuchFile. The tag "en" is read and dropped.
  auto status = ParseWhole(Packet(PacketType::kStatus, U32(2) + Str("No such file") + Str("en")));
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status->id, 7u);
  EXPECT_EQ(status->code, kStatusNoSuchFile);
  EXPECT_EQ(status->message, "No such file");

  // The oldest servers send the code alone.
  auto bare = ParseWhole(Packet(PacketType::kStatus, U32(4)));
  ASSERT_TRUE(bare.ok()) << bare.error();
  EXPECT_EQ(bare->code, 4u);

  auto handle = ParseWhole(Packet(PacketType::kHandle, Str("h1")));
  ASSERT_TRUE(handle.ok()) << handle.error();
  EXPECT_EQ(handle->bytes, "h1");

  // size, uid/gid, permissions, times and one extended pair.
  const std::string all_attributes = U32(0x8000000f) + U32(0) + U32(4096) + U32(1) + U32(2) + U32(0100644) + U32(5) +
                                     U32(6) + U32(1) + Str("x@y") + Str("z");
  auto attrs = ParseWhole(Packet(PacketType::kAttrs, all_attributes));
  ASSERT_TRUE(attrs.ok()) << attrs.error();
  EXPECT_EQ(attrs->attributes.size, 4096u);
  EXPECT_FALSE(attrs->attributes.IsDirectory());

  // The first entry has mode 040755, a directory. The second has flags 0, so nothing is known of
  // it.
  auto names = ParseWhole(Packet(PacketType::kName, U32(2) + Str("sub") + Str("drwxr-xr-x sub") + U32(4) + U32(040755) +
                                                        Str("f") + Str("") + U32(0)));
  ASSERT_TRUE(names.ok()) << names.error();
  ASSERT_EQ(names->names.size(), 2u);
  EXPECT_EQ(names->names[0].name, "sub");
  EXPECT_TRUE(names->names[0].attributes.IsDirectory());
  EXPECT_EQ(names->names[1].name, "f");
  EXPECT_FALSE(names->names[1].attributes.IsDirectory());
  EXPECT_FALSE(names->names[1].attributes.IsRegularFile()) << "no permissions: no telling what it is";
  EXPECT_TRUE(attrs->attributes.IsRegularFile());

  // Whatever follows the id is kept raw for the caller.
  auto extended = ParseWhole(Packet(PacketType::kExtendedReply, Str("check-file") + "whatever follows"));
  ASSERT_TRUE(extended.ok()) << extended.error();
  EXPECT_EQ(extended->bytes, Str("check-file") + "whatever follows");
}

// The server's MD5 of a whole file: asked for from the start to the end in
// one hash, and read only where it is an MD5 of 16 bytes.
TEST(SftpPacketTest, AsksForAndReadsTheServersMd5) {
  // Each U64 zero is written as two U32 zeros, four in all.
  EXPECT_EQ(DigestRequest(kMd5HashExtension, "/w/a"),
            Str("md5-hash") + Str("/w/a") + U32(0) + U32(0) + U32(0) + U32(0) + Str(""));
  EXPECT_EQ(DigestRequest(kCheckFileExtension, "/w/a"),
            Str("check-file-name") + Str("/w/a") + Str("md5") + U32(0) + U32(0) + U32(0) + U32(0) + U32(0));

  const std::string hash("\x01\x23\x45\x67\x89\xab\xcd\xef\x01\x23\x45\x67\x89\xab\xcd\xef", 16);
  const std::string hex = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string_view extension;
    std::string body;
    std::optional<std::string> md5;
  };
  // "md5-hash" in front is skipped when it matches, and a string that does not match is read as
  // the hash itself. U32(1000) is a length past the end, so the name and the algorithm both fail.
  const Case cases[] = {
      {kMd5HashExtension, Str(hash), hex},
      {kMd5HashExtension, Str("md5-hash") + Str(hash), hex},
      {kMd5HashExtension, Str(""), std::nullopt},  // the quick check failed
      {kMd5HashExtension, Str(hash) + "x", std::nullopt},
      {kMd5HashExtension, Str(hash.substr(0, 15)), std::nullopt},
      {kCheckFileExtension, Str("check-file") + Str("md5") + hash, hex},
      {kCheckFileExtension, Str("md5") + hash, hex},
      {kCheckFileExtension, Str("check-file") + Str("sha1") + hash + "1234", std::nullopt},
      {kCheckFileExtension, Str("check-file") + Str("md5") + hash + hash, std::nullopt},  // a hash per block
      {kCheckFileExtension, Str("check-file") + Str("md5"), std::nullopt},
      {kCheckFileExtension, U32(1000), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(RepliedMd5(c.extension, c.body), c.md5) << c.extension << " " << c.body.size();
}

// What a hostile or broken server may send: each must come out as an error,
// without reading past the packet or allocating what the packet cannot hold.
TEST(SftpPacketTest, RefusesMalformedReplies) {
  // The first four cases fail in ReplyLength from their 4 length bytes alone. Length 0 and 4 are
  // below 5, and kMaxReplyLength + 1 and 0xffffffff are over the bound.
  struct Case {
    const char* what;
    std::string packet;
  } cases[] = {
      {"length zero", U32(0)},
      {"length below type and id", U32(4) + "\x65" + "abc"},
      {"length over the bound", U32(kMaxReplyLength + 1)},
      {"length field at its maximum", U32(0xffffffff)},
      {"unknown type", Packet(static_cast<PacketType>(1), U32(0))},
      {"a request's type", Packet(PacketType::kOpen, Str("x"))},
      {"status cut short", Packet(PacketType::kStatus, "\x00\x00")},
      {"status message past the end", Packet(PacketType::kStatus, U32(4) + U32(100) + "short")},
      {"status with bytes after the language tag", Packet(PacketType::kStatus, U32(0) + Str("") + Str("") + "x")},
      {"empty handle", Packet(PacketType::kHandle, Str(""))},
      {"handle over 256 bytes", Packet(PacketType::kHandle, Str(std::string(kMaxHandleLength + 1, 'h')))},
      {"handle length past the end", Packet(PacketType::kHandle, U32(50) + "abc")},
      {"data length past the end", Packet(PacketType::kData, U32(0xfffffff0) + "abc")},
      {"data with bytes after it", Packet(PacketType::kData, Str("abc") + "z")},
      {"name count the packet cannot hold", Packet(PacketType::kName, U32(0xffffffff) + Str("a") + Str("") + U32(0))},
      {"name count one over the entries sent",
       Packet(PacketType::kName, U32(2) + Str("a") + Str("") + U32(0) + std::string(12, '\0').substr(0, 11))},
      {"name entry cut inside its attributes", Packet(PacketType::kName, U32(1) + Str("a") + Str("") + U32(0x4))},
      {"extended attribute count the packet cannot hold",
       Packet(PacketType::kAttrs, U32(0x80000000) + U32(0x7fffffff) + Str("a") + Str("b"))},
      {"attributes with bytes after them", Packet(PacketType::kAttrs, U32(0) + "tail")},
  };
  // In the case of one entry over, 24 bytes follow the count 2, which passes the 12-byte check.
  // The second entry reads two empty strings, and then only 3 bytes are left for its flags. The
  // extended case has a count of 0x7fffffff with 10 bytes left, over 10 / 8 = 1.
  for (const Case& c : cases) {
    auto reply = ParseWhole(c.packet);
    EXPECT_FALSE(reply.ok()) << c.what;
    if (!reply.ok()) {
      // A fault, not a reply still waiting: each case must fail from the bytes it has.
      EXPECT_NE(reply.error(), "incomplete") << c.what;
    }
  }
}

TEST(SftpPacketTest, StreamJoinsRepliesSplitAnywhereAndStopsAtTheFirstFault) {
  const std::string first = Packet(PacketType::kStatus, U32(0) + Str("ok") + Str(""));
  const std::string second = Packet(PacketType::kHandle, Str("handle"));
  const std::string both = first + second;
  // Every split point, including inside the length fields.
  for (std::size_t split = 0; split <= both.size(); ++split) {
    // A fresh stream for each split. At split 0 the first piece is empty and Next just reports
    // that nothing is whole yet.
    ReplyStream stream;
    std::vector<PacketType> seen;
    for (std::string_view piece : {std::string_view(both).substr(0, split), std::string_view(both).substr(split)}) {
      stream.Add(piece);
      while (true) {
        auto next = stream.Next();
        ASSERT_TRUE(next.ok()) << next.error();
        if (!*next) break;
        seen.push_back((*next)->type);
      }
    }
    EXPECT_EQ(seen, (std::vector<PacketType>{PacketType::kStatus, PacketType::kHandle})) << "split at " << split;
  }

  ReplyStream stream;
  // The empty handle fails to parse, and the good reply after it in the same bytes is lost with
  // the cleared buffer.
  stream.Add(Packet(PacketType::kHandle, Str("")) + first);
  EXPECT_FALSE(stream.Next().ok());
  // Out of step for good: the good reply after the fault is never handed out.
  stream.Add(first);
  EXPECT_FALSE(stream.Next().ok());
}

TEST(SftpPacketTest, OnlyTheRightKindOfReplyAnswersARequest) {
  struct Case {
    PacketType request;
    PacketType reply;
    bool answers;
  } cases[] = {
      {PacketType::kOpen, PacketType::kHandle, true},
      {PacketType::kOpen, PacketType::kStatus, true},
      {PacketType::kOpen, PacketType::kData, false},
      {PacketType::kRead, PacketType::kData, true},
      {PacketType::kRead, PacketType::kHandle, false},
      {PacketType::kReaddir, PacketType::kName, true},
      {PacketType::kLstat, PacketType::kAttrs, true},
      {PacketType::kStat, PacketType::kName, false},
      {PacketType::kRemove, PacketType::kAttrs, false},
      {PacketType::kWrite, PacketType::kStatus, true},
      {PacketType::kExtended, PacketType::kName, false},
      {PacketType::kClose, PacketType::kHandle, false},
      {PacketType::kExtended, PacketType::kExtendedReply, true},
      {PacketType::kStat, PacketType::kExtendedReply, false},
  };
  // A status answers every request. Close has no kind of its own, so a handle does not answer it.
  for (const Case& c : cases) {
    EXPECT_EQ(Answers(c.request, c.reply), c.answers)
        << static_cast<int>(c.request) << " answered by " << static_cast<int>(c.reply);
  }
}

}  // namespace
}  // namespace quill::sync::sftp
