#include "sync/server_log.h"

#include <optional>

#include "profile/json_reader.h"
#include "profile/log_path_safety.h"

namespace quill::sync {

Result<ReleaseLog> DecodeServerLog(const std::string& bytes) {
  Result<ReleaseLog> log = ParseReleaseLog(bytes);
  if (!log.ok()) return log;
  if (std::optional<std::string> unsafe = UnsafeLogPath(*log)) {
    return Error{"unsafe path in entry " + QuotedForScreen(*unsafe)};
  }
  return log;
}

}  // namespace quill::sync
