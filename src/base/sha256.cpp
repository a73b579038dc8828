/*
 * Feeds the bytes through one SHA-256 DigestStream; if Finish yields nothing, the result is empty.
 */
#include "base/sha256.h"

#include "base/digest_stream.h"

namespace quill {

std::string Sha256(std::string_view bytes) {
  DigestStream digest(DigestStream::Algorithm::kSha256);
  digest.Update(bytes);
  return digest.Finish().value_or(std::string());
}

}  // namespace quill
