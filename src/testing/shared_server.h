// One in-memory server for the sessions of several threads at once, as a
// real server serves several connections: requests take turns on the
// server, and each is held up for a random short while before its turn, so
// that requests end in another order than they began, differently for each
// seed.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>

#include "testing/memory_remote.h"

namespace quill::testing {

class SharedServer {
 public:
  SharedServer(MemoryRemote& server, unsigned seed, std::chrono::microseconds most_delay);

  // A new session, as a connector gives it: refused while the server is
  // down or once `RefuseAfter` sessions have been opened.
  sync::Connection Connect();
  // Sessions beyond the first `sessions` are refused, as by a server's limit
  // on connections per address.
  void RefuseAfter(int sessions) { refuse_after_ = sessions; }

  // Sessions offer lanes (Remote::OpenLane), as SFTP's do.
  void OfferLanes() { lanes_offered_ = true; }

  int opened() const { return opened_; }
  int lanes_opened() const { return lanes_opened_; }
  // The most requests that were under way at one time.
  int most_at_once() const { return most_at_once_; }
  // Operations whose first upload or listing was the one their session had
  // been told of before (Remote::ExpectNext), and those whose was another.
  int hints_kept() const { return hints_kept_; }
  int hints_missed() const { return hints_missed_; }

 private:
  class Session;
  void Delay();

  MemoryRemote& server_;
  std::mutex turn_;  // one request at a time reaches the server
  std::mutex random_mutex_;
  std::mt19937 random_;
  std::chrono::microseconds most_delay_;
  std::atomic<int> opened_{0};
  std::atomic<bool> lanes_offered_{false};
  std::atomic<int> lanes_opened_{0};
  std::atomic<int> refuse_after_{-1};
  std::atomic<int> under_way_{0};
  std::atomic<int> most_at_once_{0};
  std::atomic<int> hints_kept_{0};
  std::atomic<int> hints_missed_{0};
};

}  // namespace quill::testing
