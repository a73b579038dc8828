#include "sync/session_pool.h"

#include <chrono>
#include <utility>

namespace quill::sync {

namespace {

// While results are awaited, progress is passed on at this pace: often
// enough for a progress line to move smoothly, seldom enough to cost nothing.
constexpr std::chrono::milliseconds kProgressInterval{100};

}  // namespace

SessionPool::SessionPool(ReconnectingRemote& first, std::size_t extra, ExtraSessionOpener open)
    : first_(first), open_(std::move(open)) {
  if (extra == 0) return;
  threads_.reserve(extra + 1);
  threads_.emplace_back([this] { Work(first_); });
  for (std::size_t i = 0; i < extra; ++i) threads_.emplace_back([this] { OpenAndWork(); });
}

SessionPool::~SessionPool() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  work_ready_.notify_all();
  handshake_ended_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

std::optional<std::string> SessionPool::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

void SessionPool::OpenAndWork() {
  {
    std::unique_lock lock(mutex_);
    handshake_ended_.wait(lock, [&] { return closing_ || handshakes_ < kHandshakesAtOnce; });
    if (closing_) return;  // the work is done: no session is needed any more
    ++handshakes_;
  }
  std::unique_ptr<ReconnectingRemote> session = open_();
  {
    std::lock_guard lock(mutex_);
    --handshakes_;
  }
  handshake_ended_.notify_one();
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
    PlannedOperation& operation = (*batch_)[index];
    lock.unlock();
    Applier applier = operation.run(session);
    std::optional<std::string> gave_up = session.given_up();
    lock.lock();
    results_[index] = std::move(applier);
    state_[index] = State::kEnded;
    if (gave_up && !stopped_) stopped_ = std::move(gave_up);
    for (std::size_t dependent : dependents_[index]) {
      if (--waiting_for_[dependent] == 0) ready_.insert(dependent);
    }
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
    results_.assign(count, nullptr);
    waiting_for_.assign(count, 0);
    dependents_.assign(count, {});
    ready_.clear();
    for (std::size_t i = 0; i < count; ++i) {
      waiting_for_[i] = batch[i].after.size();
      for (std::size_t before : batch[i].after) dependents_[before].push_back(i);
      if (waiting_for_[i] == 0) ready_.insert(i);
    }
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
  ready_.clear();
}

}  // namespace quill::sync
