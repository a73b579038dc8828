// Several sessions with one server, working through a batch of planned
// operations at once, while the run sees the results one by one in the order
// it planned them: an operation's result is applied (its screen line, its
// error entry, its count) on the run's own thread, as soon as every operation
// planned before it has been applied. So a run with many sessions shows
// exactly the lines, and in the order, that one session would show; only the
// waiting overlaps.
//
// Each worker thread owns one session for good: neither libssh sessions nor
// Asio sockets may be shared between threads. While more operations are
// ready than sessions are free to take them, a session holds the next one
// for itself and tells its session what it will ask first
// (Remote::ExpectNext), so that a protocol may send it before the answers of
// the operation at hand are in.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "sync/reconnecting_remote.h"

namespace quill::sync {

// What becomes of the run's state once an operation has ended; called on
// the run's thread.
using Applier = std::function<void()>;

// One operation of a batch, at its place in the run's sequential order.
struct PlannedOperation {
  // Earlier operations of the batch that must have ended before this one
  // starts (a directory is made before the files in it, emptied before it
  // is removed).
  std::vector<std::size_t> after;
  // The requests, on a worker's session; touches nothing of the run's state
  // and returns what to apply to it.
  std::function<Applier(Remote& session)> run;
  // Applied in its place when the operation is never started.
  Applier not_attempted;
};

// What the operation at an index of a batch asks first, when that is known
// (see Remote::ExpectNext): worked out only for an operation a session
// holds as its next, so that a large batch carries no hint per operation.
using FirstRequests = std::function<std::optional<NextRequest>(std::size_t index)>;

// Extra sessions in their handshake at one time: sshd starts dropping new
// connections beyond 10 that have not logged in yet (MaxStartups), and the
// run's own session is already in.
inline constexpr std::size_t kHandshakesAtOnce = 8;

// Opens one more session, checked and kept up like the first; nothing when
// the server refuses it.
using ExtraSessionOpener = std::function<std::unique_ptr<ReconnectingRemote>()>;

using PoolClock = std::chrono::steady_clock;
using TimeSource = std::function<PoolClock::time_point()>;

// What the pool weighs before it opens one more session. Each is measured
// when not given: the handshake as the run's own session took it, an
// operation as the mean of the operations ended so far. Tests give them.
struct SessionCosts {
  std::optional<PoolClock::duration> handshake;
  std::optional<PoolClock::duration> operation;
};

// A handshake waits for about ten round trips where an operation waits for
// one to four. One that lasts no longer than this many operations is mostly
// waiting on the link; a longer one is mostly work (key exchange, login,
// the server starting a process), as over a fast link.
inline constexpr std::size_t kWaitingHandshakeOperations = 20;

// Whether one more session pays, with `sessions` at work (or opening) and
// `waiting` operations not yet started, each taking `operation` on a
// session. The work left takes waiting * operation / sessions; a new session
// works only once its handshake is done, and from then on shares what is
// left. A handshake that is mostly waiting (see kWaitingHandshakeOperations)
// costs the sessions at work nothing: it pays when it ends the work sooner.
// One that is mostly work is done by the processors the sessions at work
// use (on a fast link the server's too): it must save more waiting than it
// takes. So over a slow link a long queue opens sessions early, and over a
// fast one a small change waits for no login.
bool AnotherSessionPays(PoolClock::duration handshake, PoolClock::duration operation, std::size_t waiting,
                        std::size_t sessions);

class SessionPool {
 public:
  // first is the run's own session; it works the batches too, and stays the
  // run's. Up to `max_extra` more sessions are opened by open, each on its
  // own thread, while a batch has operations waiting and one more session
  // pays (AnotherSessionPays with costs); they work the later batches too.
  // A session that cannot be opened is left out, and none is opened after
  // it: the server takes no more. With max_extra 0 the batches run on the
  // calling thread.
  SessionPool(ReconnectingRemote& first, std::size_t max_extra, ExtraSessionOpener open, SessionCosts costs,
              TimeSource now = PoolClock::now);
  // Waits for the threads; the extra sessions are closed (a failure to close
  // a helper session is no failure of the run).
  ~SessionPool();
  SessionPool(const SessionPool&) = delete;
  SessionPool& operator=(const SessionPool&) = delete;

  // Runs every operation of batch once its `after` have ended, and applies
  // the results in batch order on the calling thread. Once a session has
  // given up, no further operation starts: those not started get their
  // not_attempted. While it waits, progress() is called on the calling
  // thread now and then.
  void Run(std::vector<PlannedOperation> batch, const std::function<void()>& progress, const FirstRequests& first = {});

  // Work the run knows is coming: `operations` more, each about as long as
  // `each`, the time a request of the kind just took on the run's own
  // session. Sessions that pay for that work start their handshakes now, so
  // that they are ready when it comes instead of only once it waits.
  void Foresee(std::size_t operations, PoolClock::duration each);

  // Why no further operation is started, once one session gave up.
  std::optional<std::string> stopped() const;

  // Sessions opened besides the first so far.
  std::size_t extra_sessions() const;

 private:
  // kHeld: held by a session as the next it takes up; not started.
  enum class State : std::uint8_t { kWaiting, kHeld, kRunning, kEnded, kSkipped };

  void RunHere(std::vector<PlannedOperation>& batch, const FirstRequests& first);
  // Opens sessions while they pay for `waiting` operations; called with
  // mutex_ held.
  void GrowIfItPays(std::size_t waiting);
  void OpenAndWork();
  // Takes operations while there are any, until the pool closes.
  void Work(ReconnectingRemote& session);

  ReconnectingRemote& first_;
  std::size_t max_extra_;
  ExtraSessionOpener open_;
  SessionCosts costs_;
  TimeSource now_;

  mutable std::mutex mutex_;
  std::condition_variable work_ready_;    // workers wait here
  std::condition_variable result_ready_;  // the run's thread waits here
  std::size_t opening_ = 0;               // extra sessions in their handshake
  std::size_t opened_ = 0;                // extra sessions at work
  std::size_t idle_ = 0;                  // sessions waiting for an operation
  bool refused_ = false;                  // an extra session could not be opened
  bool closing_ = false;
  std::optional<std::string> stopped_;
  // Operations ended so far and the time they took on their sessions.
  std::size_t operations_ended_ = 0;
  PoolClock::duration operations_time_{};
  // The batch under way, and how many batches began before it.
  std::vector<PlannedOperation>* batch_ = nullptr;
  std::size_t batch_number_ = 0;
  const FirstRequests* first_requests_ = nullptr;
  // A batch may hold hundreds of thousands of operations: what the pool
  // keeps of each is a few bytes, and a result only until it is applied.
  std::vector<State> state_;
  std::size_t waiting_ = 0;                 // operations of the batch not yet started
  std::vector<std::uint32_t> waiting_for_;  // operations still to end before each may start
  // Who waits for operation i: dependents_[dependents_from_[i] .. dependents_from_[i + 1]).
  std::vector<std::uint32_t> dependents_from_;
  std::vector<std::uint32_t> dependents_;
  std::unordered_map<std::size_t, Applier> results_;  // ended, not yet applied
  // Lowest first, so that results come in about the order they are applied;
  // an operation passed over once the pool stopped stays in until taken.
  std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready_;

  std::vector<std::thread> threads_;
};

}  // namespace quill::sync
