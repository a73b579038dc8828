#include "sync/session_pool.h"

#include <system_error>
#include <utility>

namespace quill::sync {

namespace {

// While results are awaited, progress is passed on at this pace: often
// enough for a progress line to move smoothly, seldom enough to cost nothing.
constexpr std::chrono::milliseconds kProgressInterval{100};

}  // namespace

bool AnotherSessionPays(PoolClock::duration handshake, PoolClock::duration operation, std::size_t waiting,
                        std::size_t sessions) {
  // With s sessions the work left W takes W / s. One more, working after its
  // handshake h, ends it at h + (W - s h) / (s + 1): it saves
  // (W - s h) / (s (s + 1)), which is more than nothing when W > s h, and
  // more than h when W > s (s + 2) h.
  const double op = std::chrono::duration<double>(operation).count();
  const double h = std::chrono::duration<double>(handshake).count();
  const double work = op * static_cast<double>(waiting);
  const double s = static_cast<double>(sessions);
  if (h <= op * kWaitingHandshakeOperations) return work > s * h;
  return work > s * (s + 2) * h;
}

SessionPool::SessionPool(ReconnectingRemote& first, std::size_t max_extra, ExtraSessionOpener open, SessionCosts costs,
                         TimeSource now)
    : first_(first), max_extra_(max_extra), open_(std::move(open)), costs_(costs), now_(std::move(now)) {
  if (max_extra_ == 0) return;
  threads_.reserve(max_extra_ + 1);
  try {
    threads_.emplace_back([this] { Work(first_); });
  } catch (const std::system_error&) {
    // A machine that grants no thread (an address-space limit) still runs
    // the batches, on the calling thread.
    max_extra_ = 0;
  }
}

SessionPool::~SessionPool() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  work_ready_.notify_all();
  // No thread is started once the pool is closing.
  for (std::thread& thread : threads_) thread.join();
}

std::optional<std::string> SessionPool::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

std::size_t SessionPool::extra_sessions() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void SessionPool::Foresee(std::size_t operations, PoolClock::duration each) {
  if (threads_.empty()) return;
  std::lock_guard lock(mutex_);
  ++operations_ended_;
  operations_time_ += each;
  GrowIfItPays(operations);
}

void SessionPool::GrowIfItPays(std::size_t waiting) {
  if (!costs_.handshake) return;
  while (!closing_ && !refused_ && !stopped_ && waiting > 0 && opened_ + opening_ < max_extra_ &&
         opening_ < kHandshakesAtOnce) {
    PoolClock::duration operation{};
    if (costs_.operation) {
      operation = *costs_.operation;
    } else if (operations_ended_ > 0) {
      operation = operations_time_ / operations_ended_;
    } else {
      return;  // nothing to weigh the handshake against yet
    }
    if (!AnotherSessionPays(*costs_.handshake, operation, waiting, 1 + opened_ + opening_)) return;
    ++opening_;
    try {
      threads_.emplace_back([this] { OpenAndWork(); });
    } catch (const std::system_error&) {
      // No thread to be had: the sessions at work do without, as without a
      // session the server refused.
      --opening_;
      refused_ = true;
      return;
    }
  }
}

void SessionPool::OpenAndWork() {
  std::unique_ptr<ReconnectingRemote> session = open_();
  {
    std::lock_guard lock(mutex_);
    --opening_;
    if (session) {
      ++opened_;
    } else {
      refused_ = true;
    }
  }
  if (!session) return;
  Work(*session);
  (void)session->Close();
}

void SessionPool::Work(ReconnectingRemote& session) {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [&] { return closing_ || (!stopped_ && !ready_.empty()); });
    if (closing_) return;
    const std::size_t index = *ready_.begin();
    ready_.erase(ready_.begin());
    state_[index] = State::kRunning;
    --waiting_;
    PlannedOperation& operation = (*batch_)[index];
    lock.unlock();
    const PoolClock::time_point began = now_();
    Applier applier = operation.run(session);
    const PoolClock::duration took = now_() - began;
    std::optional<std::string> gave_up = session.given_up();
    lock.lock();
    results_[index] = std::move(applier);
    state_[index] = State::kEnded;
    ++operations_ended_;
    operations_time_ += took;
    if (gave_up && !stopped_) stopped_ = std::move(gave_up);
    for (std::size_t dependent : dependents_[index]) {
      if (--waiting_for_[dependent] == 0) ready_.insert(dependent);
    }
    GrowIfItPays(waiting_);
    work_ready_.notify_all();
    result_ready_.notify_one();
  }
}

void SessionPool::RunHere(std::vector<PlannedOperation>& batch) {
  // The batch's own order has every operation after those it waits for.
  for (PlannedOperation& operation : batch) {
    if (stopped_) {
      if (operation.not_attempted) operation.not_attempted();
      continue;
    }
    if (Applier apply = operation.run(first_)) apply();
    if (first_.given_up()) stopped_ = first_.given_up();
  }
}

void SessionPool::Run(std::vector<PlannedOperation> batch, const std::function<void()>& progress) {
  if (threads_.empty()) {
    RunHere(batch);
    return;
  }
  const std::size_t count = batch.size();
  {
    std::lock_guard lock(mutex_);
    batch_ = &batch;
    state_.assign(count, State::kWaiting);
    waiting_ = count;
    results_.assign(count, nullptr);
    waiting_for_.assign(count, 0);
    dependents_.assign(count, {});
    ready_.clear();
    for (std::size_t i = 0; i < count; ++i) {
      waiting_for_[i] = batch[i].after.size();
      for (std::size_t before : batch[i].after) dependents_[before].push_back(i);
      if (waiting_for_[i] == 0) ready_.insert(i);
    }
    GrowIfItPays(waiting_);
  }
  work_ready_.notify_all();

  for (std::size_t next = 0; next < count; ++next) {
    Applier apply;
    std::unique_lock lock(mutex_);
    for (bool ended = false; !ended;) {
      if (state_[next] == State::kEnded) {
        apply = std::move(results_[next]);
        ended = true;
      } else if (stopped_ && state_[next] != State::kRunning) {
        if (state_[next] == State::kWaiting) --waiting_;
        state_[next] = State::kSkipped;
        ready_.erase(next);
        apply = batch[next].not_attempted;
        ended = true;
      } else if (result_ready_.wait_for(lock, kProgressInterval) == std::cv_status::timeout) {
        lock.unlock();
        progress();
        lock.lock();
      }
    }
    lock.unlock();
    if (apply) apply();
    progress();
  }

  std::lock_guard lock(mutex_);
  batch_ = nullptr;
  waiting_ = 0;
  ready_.clear();
}

}  // namespace quill::sync
