/*
 * Gives the temporary path an upload is written to beside its target: the same directory, then the
 * target's name or, when that name plus kUploadSuffix would pass kMaxNameBytes, kLongNamePrefix
 * and a hex SHA-256 prefix of the name, then the suffix.
 */
#include "base/md5.h"
#include "base/sha256.h"
#include "sync/remote.h"

namespace quill::sync {

namespace {

constexpr std::string_view kLongNamePrefix = "quill-";
// 128 bits of the digest: two names of one directory never meet.
constexpr std::size_t kDigestBytesShown = 16;

std::string HexDigestOf(std::string_view name) {
  const std::string digest = Sha256(name);
  return LowerHex(std::string_view(digest).substr(0, kDigestBytesShown));
}

}  // namespace

std::string UploadTempPath(std::string_view target) {
  const std::size_t slash = target.rfind('/');
  // Without a slash, the directory part is empty and the whole target is the name.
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
