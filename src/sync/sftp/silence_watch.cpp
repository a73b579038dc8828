/*
 * Bounds a blocking call by shutting its socket down if a watched period outlasts limit_. One
 * thread, started by the constructor, sleeps while nothing is watched and otherwise waits for the
 * deadline that Begin sets. If that deadline passes before End, the thread shuts the socket down
 * and sets tripped_. All fields are shared under mutex_, and the destructor sets quit_, wakes the
 * thread and joins it.
 */
#include "sync/sftp/silence_watch.h"

namespace quill::sync {

SilenceWatch::SilenceWatch(std::chrono::milliseconds limit) : limit_(limit), thread_([this] { Run(); }) {}

SilenceWatch::~SilenceWatch() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void SilenceWatch::Begin(SocketHandle socket) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    watching_ = true;
    socket_ = socket;
    deadline_ = std::chrono::steady_clock::now() + limit_;
    // A thread already waiting for an earlier deadline finds the later one
    // when it wakes; only an idle thread needs a signal.
    wake = idle_wait_;
  }
  if (wake) wake_.notify_one();
}

void SilenceWatch::End() {
  std::lock_guard<std::mutex> lock(mutex_);
  watching_ = false;
}

bool SilenceWatch::tripped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tripped_;
}

void SilenceWatch::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!quit_) {
    if (!watching_) {
      idle_wait_ = true;
      wake_.wait(lock);
      idle_wait_ = false;
      continue;
    }
    if (std::chrono::steady_clock::now() < deadline_) {
      // This can wake early on a notify, so the loop checks again: End may have cleared watching_,
      // or Begin may have set a later deadline.
      wake_.wait_until(lock, deadline_);
      continue;
    }
    // The shutdown makes the blocked call return; the test's recv then gives 0.
    platform::ShutDownSocket(socket_);
    tripped_ = true;
    // With watching_ cleared, the next pass sleeps idle until the next Begin.
    watching_ = false;
  }
}

}  // namespace quill::sync
