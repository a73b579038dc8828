#include <openssl/evp.h>

#include "sync/remote.h"

namespace quill::sync {

namespace {

constexpr std::string_view kLongNamePrefix = "quill-";
// 128 bits of the digest: two names of one directory never meet.
constexpr std::size_t kDigestBytesShown = 16;

std::string HexDigestOf(std::string_view name) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(name.data(), name.size(), digest, &size, EVP_sha256(), nullptr) != 1) size = 0;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < kDigestBytesShown && i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xf];
  }
  return hex;
}

}  // namespace

std::string UploadTempPath(std::string_view target) {
  const std::size_t slash = target.rfind('/');
  const std::size_t name_at = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view name = target.substr(name_at);
  std::string temp(target.substr(0, name_at));
  if (name.size() + kUploadSuffix.size() <= kMaxNameBytes) {
    temp += name;
  } else {
    temp += kLongNamePrefix;
    temp += HexDigestOf(name);
  }
  temp += kUploadSuffix;
  return temp;
}

}  // namespace quill::sync
