// MD5 digests as release logs write them ("md5f": 32 hex digits), for
// comparing a file on the server with the log without taking the server's
// word that it matches.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/digest_stream.h"

namespace quill {

// A digest fed piece by piece, so that a file of any size needs no more
// memory than one piece.
class Md5 {
 public:
  Md5();

  void Update(std::string_view bytes);
  // The digest of everything fed, as 32 lower-case hex digits; nothing when
  // the crypto library offers no MD5 (a FIPS-only configuration). Ends the
  // digest: it is taken once.
  std::optional<std::string> HexDigest();

 private:
  DigestStream stream_;
};

// bytes as lower-case hex digits, two a byte.
inline std::string LowerHex(std::string_view bytes) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (unsigned char c : bytes) {
    hex += kHex[c >> 4];
    hex += kHex[c & 0x0f];
  }
  return hex;
}

// Whether text is an MD5 digest in hex, either letter case.
constexpr bool IsMd5Hex(std::string_view text) {
  constexpr std::size_t kMd5HexDigits = 32;
  if (text.size() != kMd5HexDigits) return false;
  for (char c : text) {
    const bool digit = c >= '0' && c <= '9';
    const bool letter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit && !letter) return false;
  }
  return true;
}

}  // namespace quill
