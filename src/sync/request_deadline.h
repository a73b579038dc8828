// The whole-request bound: a request may last twice the silence limit plus
// one second for every kMinTransferRate bytes it has moved. A server that
// drips a byte now and then keeps every single wait short of the silence
// limit, but cannot hold a request for longer than this. (Twice, so that a
// server that simply falls silent meets the silence limit first.)
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace quill::sync {

// Below this rate a transfer is a stall, however long the server keeps it
// alive; far below any real link, so a slow but working server still passes.
inline constexpr std::size_t kMinTransferRate = 1024;  // bytes per second

class RequestDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RequestDeadline(Clock::duration silence);

  void Moved(std::size_t bytes);
  bool Passed() const { return Clock::now() >= deadline_; }
  // What is left of the bound; zero once it has passed.
  Clock::duration Remaining() const;
  // The wait for one step: the silence limit, or less near the deadline.
  Clock::duration NextWait(Clock::duration silence) const;
  // The error text once the bound has passed.
  std::string PassedText() const;

 private:
  Clock::time_point start_;
  Clock::time_point deadline_;
  std::size_t moved_ = 0;
};

// "120 s", "1.5 s".
std::string DescribeDuration(std::chrono::steady_clock::duration d);

}  // namespace quill::sync
