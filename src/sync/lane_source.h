// The connection that a run's extra lanes share (see Remote::OpenLane). When
// it is lost, the first lane to find out opens one new connection, with the
// checks of the first, and every lane comes back on that one: a drop costs
// one login, not one per lane. A burst of logins is what sshd refuses beyond
// its MaxStartups, and what a server's guards take for an attack.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include "sync/reconnecting_remote.h"
#include "sync/remote.h"

namespace quill::sync {

class LaneSource {
 public:
  // source is a session of the run's connection; reconnect opens a new
  // connection as the run's first was opened.
  LaneSource(std::unique_ptr<Remote> source, SessionOpener reconnect);
  LaneSource(const LaneSource&) = delete;
  LaneSource& operator=(const LaneSource&) = delete;

  // A lane on the connection at hand; `generation` tells which connection
  // it is on. After a lane's connection was lost (lost == true), a lane on
  // a newer one: the first lane to ask opens it. A connection that cannot
  // be opened again is tried kRequestAttempts times in all, whichever lanes
  // ask; after that every lane gets the last failure at once.
  Connection OpenLane(std::size_t& generation, bool lost);

 private:
  std::mutex mutex_;
  std::unique_ptr<Remote> source_;
  SessionOpener reconnect_;
  std::size_t generation_ = 0;
  int failed_tries_ = 0;  // to open the connection after generation_ was lost
  std::optional<ConnectFailure> failure_;
};

}  // namespace quill::sync
