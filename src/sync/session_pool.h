// Several sessions with one server, working through a batch of planned
// operations at once, while the run sees the results one by one in the order
// it planned them: an operation's result is applied (its screen line, its
// error entry, its count) on the run's own thread, as soon as every operation
// planned before it has been applied. So a run with many sessions shows
// exactly the lines, and in the order, that one session would show; only the
// waiting overlaps.
//
// Each worker thread owns one session for good: neither libssh sessions nor
// Asio sockets may be shared between threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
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

// Extra sessions in their handshake at one time: sshd starts dropping new
// connections beyond 10 that have not logged in yet (MaxStartups), and the
// run's own session is already in.
inline constexpr std::size_t kHandshakesAtOnce = 8;

// Opens one more session, checked and kept up like the first; nothing when
// the server refuses it.
using ExtraSessionOpener = std::function<std::unique_ptr<ReconnectingRemote>()>;

class SessionPool {
 public:
  // first is the run's own session; it works the batches too, and stays the
  // run's. Up to `extra` more sessions are opened by open, each on its own
  // thread, so that their handshakes overlap each other and the work. A
  // session that cannot be opened is left out: the others do its share. With
  // no extra session the batches run on the calling thread.
  SessionPool(ReconnectingRemote& first, std::size_t extra, ExtraSessionOpener open);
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
  void Run(std::vector<PlannedOperation> batch, const std::function<void()>& progress);

  // Why no further operation is started, once one session gave up.
  std::optional<std::string> stopped() const;

 private:
  enum class State { kWaiting, kRunning, kEnded, kSkipped };

  void RunHere(std::vector<PlannedOperation>& batch);
  void OpenAndWork();
  // Takes operations while there are any, until the pool closes.
  void Work(ReconnectingRemote& session);

  ReconnectingRemote& first_;
  ExtraSessionOpener open_;

  mutable std::mutex mutex_;
  std::condition_variable work_ready_;    // workers wait here
  std::condition_variable result_ready_;  // the run's thread waits here
  std::condition_variable handshake_ended_;
  std::size_t handshakes_ = 0;
  bool closing_ = false;
  std::optional<std::string> stopped_;
  // The batch under way.
  std::vector<PlannedOperation>* batch_ = nullptr;
  std::vector<State> state_;
  std::vector<std::size_t> waiting_for_;              // operations still to end before each may start
  std::vector<std::vector<std::size_t>> dependents_;  // who waits for each
  std::vector<Applier> results_;
  std::set<std::size_t> ready_;  // lowest first: results come in the order they are applied

  std::vector<std::thread> threads_;
};

}  // namespace quill::sync
