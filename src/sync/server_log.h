// The server's copy of the release log, read with the same rules as the local
// one. Its paths name files the run writes on the server and reads from the
// release, so an entry that could leave either tree is refused like a log
// that cannot be read at all.
#pragma once

#include <string>

#include "base/result.h"
#include "profile/records.h"

namespace quill::sync {

Result<ReleaseLog> DecodeServerLog(const std::string& bytes);

// A log that the run writes itself (what the server holds when a run could
// not send everything), in the form of a release log, read back by
// DecodeServerLog to the same entries.
std::string EncodeServerLog(const ReleaseLog& log);

}  // namespace quill::sync
