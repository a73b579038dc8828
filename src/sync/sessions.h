// The sessions of one run with its server, assembled here and nowhere else.
//
//   SessionPool            the batches over every session below, results in plan order
//    ├ first: ReconnectingRemote    opens its connection again after a drop; transient
//    │   └ GuardedRemote            failures tried again; confinement to the web root,
//    │       └ [DryRunRemote]       the password masked; a dry run changes nothing
//    │           └ transport        FtpRemote or SftpRemote (the connector's, see run.cpp)
//    └ extras: ReconnectingRemote   each like the first, on a connection of its own
//        or lanes of the first:     on the first's connection (LaneSource), which
//                                   opens one new connection for all after a drop
//
// Ownership and lifetimes. Sessions owns a copy of the connector, the first
// session and the pool; the pool owns its threads and the extra sessions,
// the lanes' LaneSource lives as long as the openers that share it (the
// pool's). Destruction goes pool first (every worker joined, every session
// still logging in waited for, the lanes ended before the connection they
// share), then the first session, then the connector: nothing a thread uses
// goes away before the thread has ended. A run's fatal paths end the same
// way: Sessions is destroyed before the run returns.
//
// Threads: the first session is used on the run's thread; each extra
// session, and each lane, on the one pool thread that owns it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "sync/reconnecting_remote.h"
#include "sync/remote.h"
#include "sync/session_pool.h"

namespace quill::sync {

// Opens one connection to the server, as the profile asks (the transport,
// and a dry run's view of it).
using Connector = std::function<Connection()>;

class Sessions {
 public:
  // web_root bounds what every session may touch; secret is masked in every
  // server word; pause waits between tries to open a dropped connection.
  Sessions(Connector connect, std::string web_root, std::string secret, Pause pause);
  ~Sessions();
  Sessions(const Sessions&) = delete;
  Sessions& operator=(const Sessions&) = delete;

  // Opens the run's own session. A failure comes back with the secret
  // masked in its words; a connector that gives neither a session nor a
  // failure gives "no session".
  Connection OpenFirst();
  ReconnectingRemote& first() { return *first_; }

  // The pool over the first session and up to max_sessions - 1 more, opened
  // while they pay for costs; where the transport shares its connection,
  // up to max_lanes - 1 lanes of it instead, which cost no handshake.
  SessionPool& StartPool(std::size_t max_sessions, std::size_t max_lanes, SessionCosts costs);
  SessionPool* pool() { return pool_.get(); }
  // Whether the extra sessions are lanes of the first's connection.
  bool lanes() const { return lanes_; }

  // Ends the extra sessions: afterwards no thread of the pool runs.
  void EndExtras() { pool_.reset(); }
  // Closes every session: the extras say goodbye on a thread of their own
  // while the first does, which costs one round trip, not two. Only the
  // first's failure comes back.
  Status CloseAll();

 private:
  std::unique_ptr<ReconnectingRemote> Kept(std::unique_ptr<Remote> session) const;
  // A new connection, confined and masked as the first.
  Connection ConnectGuarded() const;

  Connector connect_;
  std::string web_root_;
  std::string secret_;
  Pause pause_;
  bool lanes_ = false;
  std::unique_ptr<ReconnectingRemote> first_;
  std::unique_ptr<SessionPool> pool_;  // after first_: ends before it
};

}  // namespace quill::sync
