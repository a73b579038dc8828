/*
 * Md5 feeds bytes to an MD5 DigestStream and returns its one-time digest as lower-case hex, or
 * nothing.
 */
#include "base/md5.h"

namespace quill {

Md5::Md5() : stream_(DigestStream::Algorithm::kMd5) {}

void Md5::Update(std::string_view bytes) { stream_.Update(bytes); }

std::optional<std::string> Md5::HexDigest() {
  std::optional<std::string> digest = stream_.Finish();
  if (!digest) return std::nullopt;
  return LowerHex(*digest);
}

}  // namespace quill
