/*
 * Tracks the whole-request bound: the deadline starts at twice the silence limit, and each Moved
 * call pushes it out by the whole seconds earned. Remaining and NextWait cap every wait by that
 * deadline, and PassedText explains an expiry.
 */
#include "sync/request_deadline.h"

#include <algorithm>
#include <cstdio>

namespace quill::sync {

RequestDeadline::RequestDeadline(Clock::duration silence) : start_(Clock::now()), deadline_(start_ + 2 * silence) {}

void RequestDeadline::Moved(std::size_t bytes) {
  // Seconds are counted from the running total rather than per call, so small pieces add up: at
  // 1024 bytes/s, moves of 600 and then 600 bytes earn 0 and then 1 second.
  const std::size_t before = moved_ / kMinTransferRate;
  moved_ += bytes;
  deadline_ += std::chrono::seconds(moved_ / kMinTransferRate - before);
}

RequestDeadline::Clock::duration RequestDeadline::Remaining() const {
  return std::max<Clock::duration>(deadline_ - Clock::now(), Clock::duration::zero());
}

RequestDeadline::Clock::duration RequestDeadline::NextWait(Clock::duration silence) const {
  return std::min(silence, Remaining());
}

std::string RequestDeadline::PassedText() const {
  return "too slow: " + std::to_string(moved_) + " bytes in " + DescribeDuration(Clock::now() - start_) + ", under " +
         std::to_string(kMinTransferRate) + " bytes/s";
}

std::string DescribeDuration(std::chrono::steady_clock::duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  char text[32];
  if (ms % 1000 == 0) {
    std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(ms / 1000));
  } else {
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
  }
  return text;
}

}  // namespace quill::sync
