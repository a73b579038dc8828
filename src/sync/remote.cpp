/*
 * Fallback MD5 of a remote file: it is read whole through ReadWholeFile, hashed locally and marked
 * as read back.
 */
#include "sync/remote.h"

#include "base/md5.h"

namespace quill::sync {

Result<FileDigest> ReadBackDigest(Md5& md5) {
  std::optional<std::string> hex = md5.HexDigest();
  if (!hex) return Error{"MD5 is not available here", FailureKind::kLocal};
  return FileDigest{std::move(*hex), DigestMethod::kReadBack};
}

Result<FileDigest> Remote::DigestOf(const std::string& path, std::size_t max_bytes) {
  Result<std::optional<std::string>> read = ReadWholeFile(path, max_bytes);
  if (!read) return read.failure();
  // Nothing read means the file could not be opened, which is reported as not found.
  if (!read->has_value()) return Error{"no such file", FailureKind::kNotFound};
  Md5 md5;
  md5.Update(**read);
  return ReadBackDigest(md5);
}

}  // namespace quill::sync
