/*
 * Shares one MemoryRemote among sessions used by several threads. Connect and OpenLane hand out
 * Session objects that wrap a session of the shared server. Each request a Session forwards goes
 * through Serve, which counts the request as under way, sleeps a seeded random delay with no lock
 * held, then takes the shared turn_ mutex so that only one request reaches the server at a time.
 */
#include "testing/shared_server.h"

#include <thread>
#include <utility>

namespace quill::testing {

class SharedServer::Session : public sync::Remote {
 public:
  Session(SharedServer& shared, std::unique_ptr<sync::Remote> inner) : shared_(shared), inner_(std::move(inner)) {}

  bool MakeTreeStart(const std::string& path) override {
    return Serve([&] { return inner_->MakeTreeStart(path); });
  }
  sync::WalkRules walk_rules() const override { return inner_->walk_rules(); }
  sync::Listing ListDirectory(const std::string& dir) override {
    return Serve([&] { return inner_->ListDirectory(dir); });
  }
  std::optional<sync::EntryKind> KindOf(const std::string& path) override {
    return Serve([&] { return inner_->KindOf(path); });
  }
  bool FindRootIndex(const std::string& index_path) override {
    return Serve([&] { return inner_->FindRootIndex(index_path); });
  }
  Result<std::optional<std::string>> ReadWholeFile(const std::string& path, std::size_t max_bytes) override {
    return Serve([&] { return inner_->ReadWholeFile(path, max_bytes); });
  }
  Result<std::uint64_t> SizeOf(const std::string& path) override {
    return Serve([&] { return inner_->SizeOf(path); });
  }
  Result<sync::FileDigest> DigestOf(const std::string& path, std::size_t max_bytes) override {
    return Serve([&] { return inner_->DigestOf(path, max_bytes); });
  }
  Status RemoveFile(const std::string& path) override {
    return Serve([&] { return inner_->RemoveFile(path); });
  }
  Status RemoveDir(const std::string& path) override {
    return Serve([&] { return inner_->RemoveDir(path); });
  }
  Status MakeDir(const std::string& path) override {
    return Serve([&] { return inner_->MakeDir(path); });
  }
  bool HasDirectory(const std::string& path) override {
    return Serve([&] { return inner_->HasDirectory(path); });
  }
  std::optional<sync::UploadFailure> SendFile(const std::string& remote_path, LocalFile& source) override {
    return Serve([&] { return inner_->SendFile(remote_path, source); });
  }
  Status WriteFile(const std::string& path, std::string_view content) override {
    return Serve([&] { return inner_->WriteFile(path, content); });
  }
  Status Replace(const std::string& from, const std::string& to) override {
    return Serve([&] { return inner_->Replace(from, to); });
  }
  // Status queries take the turn without the random delay and are not counted in under_way_.
  bool ConnectionLost() const override {
    std::lock_guard turn(shared_.turn_);
    return inner_->ConnectionLost();
  }
  bool LostOnTimeBound() const override {
    std::lock_guard turn(shared_.turn_);
    return inner_->LostOnTimeBound();
  }
  // Lanes count in lanes_opened_ but not in opened_, so RefuseAfter does not limit them; nullptr
  // means no lane.
  std::unique_ptr<sync::Remote> OpenLane() override {
    std::lock_guard turn(shared_.turn_);
    if (!shared_.lanes_offered_ || shared_.server_.down()) return nullptr;
    ++shared_.lanes_opened_;
    return std::make_unique<Session>(shared_, shared_.server_.Session());
  }
  Status Close() override {
    return Serve([&] { return inner_->Close(); });
  }

 private:
  template <class Call>
  auto Serve(Call call) -> decltype(call()) {
    // Counted before the delay, so every request that is sleeping or waiting for the turn adds to
    // under_way_.
    const int now = ++shared_.under_way_;
    // Raises most_at_once_ to now if now is larger: a failed exchange reloads most, and the loop
    // ends once the stored value is at least now. For example, with three requests under way and
    // most_at_once_ at 2, the exchange stores 3.
    for (int most = shared_.most_at_once_; now > most && !shared_.most_at_once_.compare_exchange_weak(most, now);) {
    }
    // Sleeping before taking the lock lets the delays of several threads overlap, so requests may
    // reach the server in another order than they began.
    shared_.Delay();
    std::lock_guard turn(shared_.turn_);
    --shared_.under_way_;
    return call();
  }

  SharedServer& shared_;
  std::unique_ptr<sync::Remote> inner_;
};

SharedServer::SharedServer(MemoryRemote& server, unsigned seed, std::chrono::microseconds most_delay)
    : server_(server), random_(seed), most_delay_(most_delay) {}

void SharedServer::Delay() {
  if (most_delay_.count() <= 0) return;
  std::chrono::microseconds delay;
  {
    // std::mt19937 must not be used by two threads at once, so draws take turns; the sleep comes
    // after the lock is released.
    std::lock_guard lock(random_mutex_);
    delay = std::chrono::microseconds(std::uniform_int_distribution<long long>(0, most_delay_.count())(random_));
  }
  std::this_thread::sleep_for(delay);
}

sync::Connection SharedServer::Connect() {
  std::lock_guard turn(turn_);
  if (server_.down()) return {nullptr, sync::ConnectFailure{sync::FatalCause::kConnectFtp, "refused"}};
  // A negative refuse_after_ means no limit. With RefuseAfter(2), the first two calls open
  // sessions, and the third finds opened_ at 2 and is refused.
  if (refuse_after_ >= 0 && opened_ >= refuse_after_) {
    return {nullptr, sync::ConnectFailure{sync::FatalCause::kConnectFtp, "421 too many connections"}};
  }
  ++opened_;
  return {std::make_unique<Session>(*this, server_.Session()), std::nullopt};
}

}  // namespace quill::testing
