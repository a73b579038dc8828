#include "sync/sessions.h"

#include <system_error>
#include <thread>
#include <utility>

#include "base/outside_text.h"
#include "sync/guarded_remote.h"
#include "sync/lane_source.h"

namespace quill::sync {

Sessions::Sessions(Connector connect, std::string web_root, std::string secret, Pause pause)
    : connect_(std::move(connect)),
      web_root_(std::move(web_root)),
      secret_(std::move(secret)),
      pause_(std::move(pause)) {}

Sessions::~Sessions() { EndExtras(); }

Connection Sessions::OpenFirst() {
  Connection connection = ConnectGuarded();
  if (connection.remote) {
    first_ = std::make_unique<ReconnectingRemote>(
        std::move(connection.remote), [this] { return ConnectGuarded(); }, pause_);
  } else if (!connection.failure) {
    connection.failure = ConnectFailure{FatalCause::kConnectSsh, "no session"};
  }
  return connection;
}

std::unique_ptr<ReconnectingRemote> Sessions::Kept(std::unique_ptr<Remote> session) const {
  return std::make_unique<ReconnectingRemote>(
      std::make_unique<GuardedRemote>(std::move(session), web_root_, secret_), [this] { return ConnectGuarded(); },
      pause_);
}

Connection Sessions::ConnectGuarded() const {
  Connection again = connect_();
  // Whatever the transport, the run acts only inside the web root's trees,
  // and no server words carry the password to the screen.
  if (again.remote) again.remote = std::make_unique<GuardedRemote>(std::move(again.remote), web_root_, secret_);
  if (again.failure) again.failure->error = MaskSecret(again.failure->error, secret_);
  return again;
}

SessionPool& Sessions::StartPool(std::size_t max_sessions, std::size_t max_lanes, SessionCosts costs) {
  // Where the transport shares its connection the extra sessions are lanes
  // on it: no handshake to weigh, so one opens whenever an operation waits.
  // They come from a lane made here, on the run's thread; a lost connection
  // is opened again once for all of them.
  std::unique_ptr<Remote> lane_source = max_lanes > 1 ? first_->OpenLane() : nullptr;
  lanes_ = lane_source != nullptr;
  std::size_t max_extra = max_sessions > 1 ? max_sessions - 1 : 0;
  ExtraSessionOpener open_extra = [this]() -> std::unique_ptr<ReconnectingRemote> {
    Connection more = connect_();
    if (!more.remote) return nullptr;
    return Kept(std::move(more.remote));
  };
  if (lanes_) {
    max_extra = max_lanes - 1;
    costs.handshake = PoolClock::duration::zero();
    auto lanes = std::make_shared<LaneSource>(std::move(lane_source), [this] { return ConnectGuarded(); });
    open_extra = [lanes, pause = pause_]() -> std::unique_ptr<ReconnectingRemote> {
      auto generation = std::make_shared<std::size_t>(0);
      Connection lane = lanes->OpenLane(*generation, false);
      if (!lane.remote) return nullptr;
      return std::make_unique<ReconnectingRemote>(
          std::move(lane.remote), [lanes, generation] { return lanes->OpenLane(*generation, true); }, pause);
    };
  }
  pool_ = std::make_unique<SessionPool>(*first_, max_extra, std::move(open_extra), costs);
  return *pool_;
}

Status Sessions::CloseAll() {
  std::thread extras_leave;
  try {
    extras_leave = std::thread([pool = std::move(pool_)]() mutable { pool.reset(); });
  } catch (const std::system_error&) {
    // No thread to be had: the extras have left one after the other.
  }
  const Status closed = first_->Close();
  if (extras_leave.joinable()) extras_leave.join();
  return closed;
}

}  // namespace quill::sync
