/*
 * Gives lanes sessions on one shared connection under a mutex; a reported loss replaces that
 * connection once, and failed reconnects are counted so that, from kRequestAttempts on, callers
 * get the stored failure without another login.
 */
#include "sync/lane_source.h"

#include <utility>

namespace quill::sync {

LaneSource::LaneSource(std::unique_ptr<Remote> source, SessionOpener reconnect)
    : source_(std::move(source)), reconnect_(std::move(reconnect)) {}

Connection LaneSource::OpenLane(std::size_t& generation, bool lost) {
  std::lock_guard lock(mutex_);
  // An older generation means this loss was already handled, so the caller only gets a lane on the
  // current connection.
  if (lost && generation == generation_) {
    // The connection at hand is the one that was lost.
    if (failed_tries_ >= kRequestAttempts) return Connection{nullptr, failure_};
    Connection fresh = reconnect_();
    if (!fresh.remote) {
      ++failed_tries_;
      failure_ = fresh.failure;
      return fresh;
    }
    source_ = std::move(fresh.remote);
    ++generation_;
    failed_tries_ = 0;
    failure_.reset();
  }
  std::unique_ptr<Remote> lane = source_ ? source_->OpenLane() : nullptr;
  if (!lane) return Connection{nullptr, failure_};
  generation = generation_;
  return Connection{std::move(lane), std::nullopt};
}

}  // namespace quill::sync
