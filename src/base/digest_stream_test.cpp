#include "base/digest_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "base/md5.h"
#include "base/sha256.h"

namespace quill {
namespace {

// Published test vectors, fed whole and piece by piece: a digest that lost or
// doubled a piece would differ.
TEST(DigestStreamTest, KnownDigestsWholeAndInPieces) {
  struct Case {
    std::string bytes;
    std::string md5;
    std::string sha256;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(LowerHex(Sha256(c.bytes)), c.sha256);
    Md5 whole;
    whole.Update(c.bytes);
    EXPECT_EQ(whole.HexDigest(), c.md5);

    DigestStream pieces(DigestStream::Algorithm::kSha256);
    Md5 md5_pieces;
    for (std::size_t at = 0; at < c.bytes.size(); at += 5) {
      pieces.Update(std::string_view(c.bytes).substr(at, 5));
      md5_pieces.Update(std::string_view(c.bytes).substr(at, 5));
    }
    std::optional<std::string> digest = pieces.Finish();
    ASSERT_TRUE(digest);
    EXPECT_EQ(LowerHex(*digest), c.sha256);
    EXPECT_EQ(md5_pieces.HexDigest(), c.md5);
    // Taken once: a second Finish has nothing to give.
    EXPECT_FALSE(pieces.Finish());
  }
}

}  // namespace
}  // namespace quill
