// Bounds on what a server can make a run hold or do. A server is untrusted:
// without these, an endless listing, log or tree would take all memory or
// never end. Each bound is far beyond any real site, and reaching one is an
// error that names it.
#pragma once

#include <algorithm>
#include <cstddef>

namespace quill::sync {

// One directory listing: a site's largest directory holds some thousands of
// entries; an MLSD line is about 100 bytes.
inline constexpr std::size_t kMaxListingEntries = 200'000;
inline constexpr std::size_t kMaxListingBytes = 64u << 20;

// A surveyed tree: directories below its start (sites nest a few levels)...
inline constexpr std::size_t kMaxWalkDepth = 64;
// ...and entries in all (each is kept in memory for the rest of the run).
inline constexpr std::size_t kMaxWalkEntries = 1'000'000;

// The server's copy of the release log is compared with the local one and
// decoded; a copy much larger than the local log is not a log of this site.
inline constexpr std::size_t kMinRemoteLogLimit = 64u << 20;
inline constexpr std::size_t kRemoteLogGrowth = 16;
constexpr std::size_t RemoteLogLimit(std::size_t local_log_bytes) {
  if (local_log_bytes > kMinRemoteLogLimit) return local_log_bytes * kRemoteLogGrowth;
  return std::max(kMinRemoteLogLimit, local_log_bytes * kRemoteLogGrowth);
}

}  // namespace quill::sync
