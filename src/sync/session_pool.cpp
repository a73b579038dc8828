#include "sync/session_pool.h"

#include <algorithm>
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
  // The operation this session holds as its next, and the batch it is of.
  std::optional<std::size_t> held;
  std::size_t held_batch = 0;
  for (;;) {
    std::size_t index = 0;
    if (held && held_batch == batch_number_ && batch_ != nullptr && state_[*held] == State::kHeld && !stopped_) {
      index = *held;
      held.reset();
    } else {
      // A held operation that the run's thread passed over (the pool
      // stopped) is not started.
      held.reset();
      ++idle_;
      work_ready_.wait(lock, [&] { return closing_ || (!stopped_ && !ready_.empty()); });
      --idle_;
      if (closing_) return;
      index = ready_.top();
      ready_.pop();
      if (state_[index] != State::kWaiting) continue;  // passed over
    }
    state_[index] = State::kRunning;
    --waiting_;
    // More ready than the free sessions take up: this one holds the next.
    if (ready_.size() > idle_ + opening_ && state_[ready_.top()] == State::kWaiting) {
      held = ready_.top();
      held_batch = batch_number_;
      ready_.pop();
      state_[*held] = State::kHeld;
    }
    PlannedOperation& operation = (*batch_)[index];
    const FirstRequests* first = first_requests_;
    const std::optional<std::size_t> next = held;
    lock.unlock();
    session.ExpectNext(next && first != nullptr && *first ? (*first)(*next) : std::nullopt);
    const PoolClock::time_point began = now_();
    Applier applier = operation.run(session);
    const PoolClock::duration took = now_() - began;
    std::optional<std::string> gave_up = session.given_up();
    lock.lock();
    if (applier) results_.emplace(index, std::move(applier));
    state_[index] = State::kEnded;
    ++operations_ended_;
    operations_time_ += took;
    if (gave_up && !stopped_) stopped_ = std::move(gave_up);
    for (std::uint32_t k = dependents_from_[index]; k < dependents_from_[index + 1]; ++k) {
      if (--waiting_for_[dependents_[k]] == 0) ready_.push(dependents_[k]);
    }
    GrowIfItPays(waiting_);
    work_ready_.notify_all();
    result_ready_.notify_one();
  }
}

void SessionPool::RunHere(std::vector<PlannedOperation>& batch, const FirstRequests& first) {
  // The batch's own order has every operation after those it waits for.
  for (std::size_t i = 0; i < batch.size(); ++i) {
    PlannedOperation& operation = batch[i];
    if (stopped_) {
      if (operation.not_attempted) operation.not_attempted();
      continue;
    }
    // The next one is told unless it waits for this one.
    std::optional<NextRequest> next;
    if (first && i + 1 < batch.size() &&
        std::find(batch[i + 1].after.begin(), batch[i + 1].after.end(), i) == batch[i + 1].after.end()) {
      next = first(i + 1);
    }
    first_.ExpectNext(next);
    if (Applier apply = operation.run(first_)) apply();
    if (first_.given_up()) stopped_ = first_.given_up();
  }
  first_.ExpectNext(std::nullopt);
}

void SessionPool::Run(std::vector<PlannedOperation> batch, const std::function<void()>& progress,
                      const FirstRequests& first) {
  if (threads_.empty()) {
    RunHere(batch, first);
    return;
  }
  const std::size_t count = batch.size();
  {
    std::lock_guard lock(mutex_);
    batch_ = &batch;
    ++batch_number_;
    first_requests_ = &first;
    state_.assign(count, State::kWaiting);
    waiting_ = count;
    results_.clear();
    waiting_for_.assign(count, 0);
    dependents_from_.assign(count + 1, 0);
    ready_ = {};
    for (std::size_t i = 0; i < count; ++i) {
      waiting_for_[i] = static_cast<std::uint32_t>(batch[i].after.size());
      for (std::size_t before : batch[i].after) ++dependents_from_[before + 1];
      if (waiting_for_[i] == 0) ready_.push(i);
    }
    for (std::size_t i = 0; i < count; ++i) dependents_from_[i + 1] += dependents_from_[i];
    dependents_.assign(dependents_from_[count], 0);
    std::vector<std::uint32_t> filled(dependents_from_.begin(), dependents_from_.end() - 1);
    for (std::size_t i = 0; i < count; ++i) {
      for (std::size_t before : batch[i].after) dependents_[filled[before]++] = static_cast<std::uint32_t>(i);
    }
    GrowIfItPays(waiting_);
  }
  work_ready_.notify_all();

  for (std::size_t next = 0; next < count; ++next) {
    Applier apply;
    std::unique_lock lock(mutex_);
    for (bool ended = false; !ended;) {
      if (state_[next] == State::kEnded) {
        if (auto result = results_.find(next); result != results_.end()) {
          apply = std::move(result->second);
          results_.erase(result);
        }
        ended = true;
      } else if (stopped_ && state_[next] != State::kRunning) {
        if (state_[next] == State::kWaiting || state_[next] == State::kHeld) --waiting_;
        state_[next] = State::kSkipped;
        apply = std::move(batch[next].not_attempted);
        ended = true;
      } else if (result_ready_.wait_for(lock, kProgressInterval) == std::cv_status::timeout) {
        lock.unlock();
        progress();
        lock.lock();
      }
    }
    lock.unlock();
    if (apply) apply();
    // What the operation holds goes as soon as it is done with.
    batch[next] = PlannedOperation();
    progress();
  }

  std::lock_guard lock(mutex_);
  batch_ = nullptr;
  first_requests_ = nullptr;
  waiting_ = 0;
  ready_ = {};
  state_ = {};
  waiting_for_ = {};
  dependents_from_ = {};
  dependents_ = {};
}

}  // namespace quill::sync
