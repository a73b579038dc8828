// Names and logs at the edges of what a release may hold, as one table of
// cases run against the in-memory remote (unit tests) and a real server
// (integration tests), since a name too long for the server's file system
// shows only where there is one. Each case loads its release and profile as
// the program does; a log that is refused must be refused there, before any
// connection; a taken release is published and then published again, which
// must find nothing left to do.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "profile/records.h"
#include "sync/remote.h"

namespace quill::testing {

// The server of one case.
class EdgeServer {
 public:
  virtual ~EdgeServer() = default;
  // A new session on the server, as the run's connector opens it.
  virtual sync::Connection Connect() = 0;
  // The case's web root, an existing directory, ending in "/".
  virtual std::string WebRoot() const = 0;
  // How many sessions the run may keep at once.
  virtual std::size_t MaxSessions() const { return 1; }
};

struct ReleaseEdgeCase {
  const char* name;
  // The log's entries beside archive, asset and index.html, which every case
  // has; a file's content is made from its fingerprint.
  ReleaseLog entries;
  // Files whose temporary file a killed run left on the server before the
  // first run (release-relative, in the web root or in asset).
  std::vector<std::string> leftovers;
  // The entry that loading refuses; none: the release is published.
  std::optional<std::string> refused;
};

const std::vector<ReleaseEdgeCase>& ReleaseEdgeCases();

// Runs one case against server, failing the current test where it does not hold.
void RunReleaseEdgeCase(const ReleaseEdgeCase& edge_case, EdgeServer& server);

// Test parameters print as the case's name.
inline void PrintTo(const ReleaseEdgeCase& edge_case, std::ostream* out) { *out << edge_case.name; }

}  // namespace quill::testing
