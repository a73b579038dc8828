#include "sync/sftp/sftp_connection.h"

#include <algorithm>

#include "sync/sftp/sftp_error.h"

namespace quill::sync {

using sftp::PacketType;

namespace {

// How long the reader waits on the socket at a time, and a waiter for its
// turn, before looking again: another thread's libssh call may have taken
// the bytes off the socket in between (libssh reads while it sends), and the
// silence limit is checked this often.
constexpr std::chrono::milliseconds kReaderSlice{10};
constexpr std::chrono::milliseconds kWaiterSlice{100};

// Bytes taken from libssh's channel buffer at a time.
constexpr std::size_t kReadPiece = 64 * 1024;

// Whether check-file's list of algorithms ("md5,sha1,...") holds md5.
bool OffersMd5(std::string_view algorithms) {
  while (!algorithms.empty()) {
    const std::size_t comma = algorithms.find(',');
    if (algorithms.substr(0, comma) == "md5") return true;
    algorithms = comma == std::string_view::npos ? std::string_view() : algorithms.substr(comma + 1);
  }
  return false;
}

}  // namespace

void EndSshSession(ssh_session session) {
  const socket_t held = ssh_get_fd(session);
  ssh_disconnect(session);
  ssh_free(session);
  if (held != SSH_INVALID_SOCKET) platform::CloseSocket(static_cast<SocketHandle>(held));
}

SftpConnection::SftpConnection(ssh_session session, sftp_session sftp, std::unique_ptr<SilenceWatch> watch)
    : session_(session),
      sftp_(sftp),
      channel_(sftp->channel),
      watch_(std::move(watch)),
      socket_(static_cast<SocketHandle>(ssh_get_fd(session))),
      posix_rename_(sftp_extension_supported(sftp, "posix-rename@openssh.com", "1") != 0),
      last_input_(std::chrono::steady_clock::now()) {
  const unsigned int extensions = sftp_extensions_get_count(sftp);
  for (unsigned int i = 0; i < extensions; ++i) {
    const char* name = sftp_extensions_get_name(sftp, i);
    const char* data = sftp_extensions_get_data(sftp, i);
    if (name == nullptr) continue;
    if (name == sftp::kCheckFileExtension && data != nullptr && OffersMd5(data)) {
      digest_extension_ = sftp::kCheckFileExtension;
    } else if (name == sftp::kMd5HashExtension && !digest_extension_) {
      digest_extension_ = sftp::kMd5HashExtension;
    }
  }
}

SftpConnection::~SftpConnection() { Close(); }

std::optional<std::string> SftpConnection::Lost() const {
  std::lock_guard state(state_mutex_);
  return lost_;
}

bool SftpConnection::LostOnTimeBound() const {
  std::lock_guard state(state_mutex_);
  return lost_on_time_bound_;
}

void SftpConnection::Lose(const std::string& reason) {
  std::lock_guard state(state_mutex_);
  LoseLocked(reason);
}

void SftpConnection::LoseToTimeBound(const std::string& why) {
  std::lock_guard state(state_mutex_);
  if (lost_) return;
  lost_on_time_bound_ = true;
  lost_ = why;
  platform::ShutDownSocket(socket_);
  WakeEveryWaiter();
}

void SftpConnection::LoseLocked(const std::string& reason) {
  if (lost_) return;
  lost_on_time_bound_ = watch_->tripped();
  lost_ = lost_on_time_bound_ ? SilenceText(watch_->limit()) : "connection lost: " + OneLine(reason);
  // Out of step or silent: no later reply can be trusted, and a thread
  // inside libssh must not wait for one.
  platform::ShutDownSocket(socket_);
  WakeEveryWaiter();
}

void SftpConnection::WakeEveryWaiter() {
  for (auto& [id, waiter] : waiting_) waiter.wake.notify_one();
}

void SftpConnection::PassReaderTurn() {
  for (auto& [id, waiter] : waiting_) {
    if (!waiter.reply) {
      waiter.wake.notify_one();
      return;
    }
  }
}

std::string SftpConnection::CallFailure() {
  const std::string text = ssh_get_error(session_);
  return text.empty() ? "closed by the server" : text;
}

Result<std::uint32_t> SftpConnection::Send(PacketType type, std::string_view body) {
  std::lock_guard io(io_mutex_);
  std::uint32_t id = 0;
  {
    std::lock_guard state(state_mutex_);
    if (lost_) return Error{*lost_};
    if (closed_) return Error{"the connection is closed"};
    do {
      id = ++next_id_;
    } while (waiting_.count(id) != 0);
    waiting_.try_emplace(id, type, std::chrono::steady_clock::now());
  }
  const std::string packet = sftp::EncodeRequest(type, id, body);
  bool sent = true;
  {
    // A server that stops taking data holds the write: the watch ends it.
    SilenceScope scope(*watch_, socket_);
    std::size_t done = 0;
    while (done < packet.size() && sent) {
      const int written =
          ssh_channel_write(channel_, packet.data() + done, static_cast<std::uint32_t>(packet.size() - done));
      if (written <= 0)
        sent = false;
      else
        done += static_cast<std::size_t>(written);
    }
  }
  if (!sent) {
    const std::string failure = CallFailure();
    std::lock_guard state(state_mutex_);
    waiting_.erase(id);
    LoseLocked(failure);
    return Error{*lost_};
  }
  // Sending makes libssh read what has come in meanwhile: hand it out now,
  // the reader may be waiting on a socket that is empty by now.
  Pump();
  return id;
}

void SftpConnection::Pump() {
  char piece[kReadPiece];
  while (!closed_) {
    const int available = ssh_channel_poll(channel_, 0);
    if (available == 0) return;
    if (available < 0) {
      const std::string failure = available == SSH_EOF ? "closed by the server" : CallFailure();
      Lose(failure);
      return;
    }
    const int got = ssh_channel_read_nonblocking(
        channel_, piece,
        static_cast<std::uint32_t>(std::min<std::size_t>(static_cast<std::size_t>(available), sizeof piece)), 0);
    if (got < 0) {
      Lose(CallFailure());
      return;
    }
    if (got == 0) return;
    inbox_.Add(std::string_view(piece, static_cast<std::size_t>(got)));
    {
      std::lock_guard state(state_mutex_);
      last_input_ = std::chrono::steady_clock::now();
    }
    Dispatch();
  }
}

void SftpConnection::Dispatch() {
  std::lock_guard state(state_mutex_);
  while (!lost_) {
    auto next = inbox_.Next();
    if (!next) {
      LoseLocked(next.error());
      return;
    }
    if (!*next) return;  // the rest is still on its way
    sftp::Reply& reply = **next;
    auto waiter = waiting_.find(reply.id);
    if (waiter == waiting_.end() || waiter->second.reply) {
      LoseLocked("the server answered a request that was not sent");
    } else if (!sftp::Answers(waiter->second.request, reply.type)) {
      LoseLocked("the server answered a request with a reply of the wrong kind");
    } else {
      waiter->second.reply = std::move(reply);
      waiter->second.wake.notify_one();
    }
  }
}

Result<sftp::Reply> SftpConnection::Await(std::uint32_t id) {
  std::unique_lock state(state_mutex_);
  while (true) {
    auto waiter = waiting_.find(id);
    if (waiter == waiting_.end()) return Error{"no such request"};
    if (waiter->second.reply) {
      sftp::Reply reply = std::move(*waiter->second.reply);
      waiting_.erase(waiter);
      return reply;
    }
    if (lost_ || closed_) {
      waiting_.erase(waiter);
      return Error{lost_.value_or("the connection is closed")};
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - std::max(last_input_, waiter->second.sent) >= watch_->limit()) {
      lost_on_time_bound_ = true;
      lost_ = SilenceText(watch_->limit());
      platform::ShutDownSocket(socket_);
      WakeEveryWaiter();
      continue;
    }
    if (reading_) {
      waiter->second.wake.wait_for(state, kWaiterSlice);
      continue;
    }
    // The reader's turn: take what libssh holds already, then wait on the
    // socket, with no lock held.
    reading_ = true;
    state.unlock();
    {
      std::lock_guard io(io_mutex_);
      Pump();
    }
    state.lock();
    const bool answered = waiting_.at(id).reply.has_value() || lost_.has_value() || closed_;
    if (!answered) {
      state.unlock();
      platform::WaitReadable(socket_, kReaderSlice);
      state.lock();
    }
    reading_ = false;
    PassReaderTurn();
  }
}

Result<sftp::Reply> SftpConnection::Request(PacketType type, std::string_view body) {
  auto id = Send(type, body);
  if (!id) return Error{id.error()};
  return Await(*id);
}

void SftpConnection::Close() {
  std::lock_guard io(io_mutex_);
  if (closed_) return;
  {
    std::lock_guard state(state_mutex_);
    closed_ = true;
    WakeEveryWaiter();
  }
  // Closing the SFTP channel may wait for the server; a silent one must not
  // hold the run. The watch ends before the socket is closed.
  {
    SilenceScope scope(*watch_, socket_);
    sftp_free(sftp_);
  }
  EndSshSession(session_);
}

}  // namespace quill::sync
