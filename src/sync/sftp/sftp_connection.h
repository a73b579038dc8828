// One SSH connection with its SFTP channel, shared by several users (lanes),
// each with requests under way at once. Every request is a packet of our own
// (sftp_packet.h); replies come back in any order and are matched to their
// waiters by request id.
//
// Threads: every libssh call on the session runs under one mutex, and no
// thread holds it while it merely waits. Among the threads waiting for
// replies one at a time reads the channel and hands every reply to its
// waiter (it waits on the socket itself, outside the mutex); the others sleep
// until their reply is there or the reader's turn is free.
//
// The server may send anything: a reply that cannot be parsed, answers a
// request that was not sent or is of the wrong kind puts the connection out
// of step, and it is then lost for every user, with the reason as the error
// of every request still waiting and of every later one.
#pragma once

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "sync/sftp/sftp_packet.h"
#include "sync/sftp/silence_watch.h"

namespace quill::sync {

// Ends a session that ConnectSftp opened on a socket of its own
// (SSH_OPTIONS_FD), and the socket with it, exactly once. libssh 0.10 leaves
// such a socket open in ssh_disconnect and ssh_free, but closes it itself
// when the connection fails under it, and then forgets it (ssh_get_fd no
// longer names it): what libssh still holds at the end is closed here.
void EndSshSession(ssh_session session);

class SftpConnection {
 public:
  // Takes over session and sftp (initialised: ConnectSftp has done the
  // handshake, the login and the version exchange); watch bounds every send.
  SftpConnection(ssh_session session, sftp_session sftp, std::unique_ptr<SilenceWatch> watch);
  ~SftpConnection();
  SftpConnection(const SftpConnection&) = delete;
  SftpConnection& operator=(const SftpConnection&) = delete;

  // Sends a request; the id to Await its reply with. Every id sent must be
  // awaited. An error when the connection is lost.
  Result<std::uint32_t> Send(sftp::PacketType type, std::string_view body);
  // The reply to the request id: of a kind that answers that request.
  Result<sftp::Reply> Await(std::uint32_t id);
  // Send, then Await.
  Result<sftp::Reply> Request(sftp::PacketType type, std::string_view body);

  // Why the connection can no longer be used, once it cannot.
  std::optional<std::string> Lost() const;
  // Whether it was given up because the server kept a request past a time
  // bound: silent for the limit, or slower than a whole-request bound.
  bool LostOnTimeBound() const;
  // Gives the connection up for every user, with reason (the first reason
  // stays); requests under way end with it.
  void Lose(const std::string& reason);
  // The same for a request that passed its whole-request bound (why).
  void LoseToTimeBound(const std::string& why);

  bool SupportsPosixRename() const { return posix_rename_; }
  // The extension that computes a file's MD5 on the server, when the server
  // offers one (sftp::kCheckFileExtension with md5, or kMd5HashExtension).
  std::optional<std::string_view> DigestExtension() const { return digest_extension_; }
  std::chrono::milliseconds silence_limit() const { return watch_->limit(); }

  // Ends the channel and the session; later requests fail.
  void Close();

 private:
  struct Waiter {
    Waiter(sftp::PacketType request, std::chrono::steady_clock::time_point sent) : request(request), sent(sent) {}
    sftp::PacketType request;
    std::chrono::steady_clock::time_point sent;
    std::optional<sftp::Reply> reply;
    // Woken alone when its reply is there or the reader's turn is its own:
    // a reply wakes one thread, not every waiter.
    std::condition_variable wake;
  };

  // Reads what libssh has received without waiting, and hands out every
  // whole reply. io_mutex_ is held.
  void Pump();
  // Hands the whole replies in inbox_ to their waiters. io_mutex_ is held.
  void Dispatch();
  // The text for a failed libssh call. io_mutex_ is held.
  std::string CallFailure();
  void LoseLocked(const std::string& reason);  // state_mutex_ is held
  // Hands the reader's turn to a waiter still without its reply.
  void PassReaderTurn();   // state_mutex_ is held
  void WakeEveryWaiter();  // state_mutex_ is held

  ssh_session session_;
  sftp_session sftp_;
  ssh_channel channel_;
  std::unique_ptr<SilenceWatch> watch_;
  SocketHandle socket_;
  bool posix_rename_ = false;
  std::optional<std::string_view> digest_extension_;

  std::mutex io_mutex_;      // every libssh call, and inbox_
  sftp::ReplyStream inbox_;  // received bytes not yet a whole reply

  mutable std::mutex state_mutex_;  // everything below; taken after io_mutex_, never before it
  std::map<std::uint32_t, Waiter> waiting_;
  std::uint32_t next_id_ = 0;
  bool reading_ = false;  // one waiter has the reader's turn
  std::chrono::steady_clock::time_point last_input_;
  std::optional<std::string> lost_;
  bool lost_on_time_bound_ = false;
  bool closed_ = false;  // set under both mutexes
};

}  // namespace quill::sync
