// Bounds how long a blocking network wait may last. libssh's SFTP calls wait
// for the server's reply without a time limit; a watch started around such a
// call shuts the connection's socket down once the call has waited for the
// limit, so the call returns with an error instead of hanging the run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "local/platform.h"

namespace quill::sync {

using SocketHandle = platform::SocketHandle;

class SilenceWatch {
 public:
  explicit SilenceWatch(std::chrono::milliseconds limit);
  ~SilenceWatch();
  SilenceWatch(const SilenceWatch&) = delete;
  SilenceWatch& operator=(const SilenceWatch&) = delete;

  // Watches socket from now until End(); each Begin starts a new period.
  void Begin(SocketHandle socket);
  void End();

  // True once the limit was reached: the socket has been shut down and the
  // connection is unusable.
  bool tripped() const;
  std::chrono::milliseconds limit() const { return limit_; }

 private:
  void Run();

  const std::chrono::milliseconds limit_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool watching_ = false;
  bool idle_wait_ = false;  // the thread sleeps until the next Begin
  bool quit_ = false;
  bool tripped_ = false;
  SocketHandle socket_{};
  std::chrono::steady_clock::time_point deadline_;
  std::thread thread_;
};

// Begin() for the length of a scope.
class SilenceScope {
 public:
  SilenceScope(SilenceWatch& watch, SocketHandle socket) : watch_(watch) { watch_.Begin(socket); }
  ~SilenceScope() { watch_.End(); }
  SilenceScope(const SilenceScope&) = delete;
  SilenceScope& operator=(const SilenceScope&) = delete;

 private:
  SilenceWatch& watch_;
};

}  // namespace quill::sync
