// Keeps a run going over a dropped connection and a server that fails for a
// moment. A request during which the connection broke is tried again on a
// new session, opened by the same opener as the first one (so with the same
// host-key check and login); one that failed as transient (a busy server) is
// tried again on the same session. Either way up to kRequestAttempts times in
// all (once more at most after a try that the server held to a time bound,
// see Remote::LostOnTimeBound), with a short, growing pause before each try. Once no session can be
// had, no later request reaches a server: each fails at once, and given_up()
// tells the run to attempt nothing more.
//
// A try after a broken connection may find done what it asks for: the
// server did it, and its answer was lost with the connection. A remove that
// then finds nothing there is done; any other failure of such a try is
// marked (Error::earlier_try_unanswered) for the caller to judge.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sync/remote.h"

namespace quill::sync {

// A request is tried this often at most while the connection keeps breaking.
inline constexpr int kRequestAttempts = 3;
// Pauses before the tries to open a new session, one per try.
inline constexpr std::chrono::milliseconds kReconnectPauses[] = {
    std::chrono::milliseconds(250), std::chrono::milliseconds(1000), std::chrono::milliseconds(3000)};

using SessionOpener = std::function<Connection()>;
using Pause = std::function<void(std::chrono::milliseconds)>;
// Pause by sleeping.
void SleepFor(std::chrono::milliseconds pause);

class ReconnectingRemote final : public Remote {
 public:
  ReconnectingRemote(std::unique_ptr<Remote> first, SessionOpener open, Pause pause);

  // Why there is no session any more, once there is none.
  const std::optional<std::string>& given_up() const { return given_up_; }

  bool MakeTreeStart(const std::string& path) override;
  TreeStart OpenTreeStart(const std::string& start) override;
  WalkRules walk_rules() const override { return session_->walk_rules(); }
  Listing ListDirectory(const std::string& dir) override;
  std::optional<EntryKind> KindOf(const std::string& path) override;
  bool FindRootIndex(const std::string& index_path) override;
  Result<std::optional<std::string>> ReadWholeFile(const std::string& path, std::size_t max_bytes) override;
  Result<std::uint64_t> SizeOf(const std::string& path) override;
  Result<FileDigest> DigestOf(const std::string& path, std::size_t max_bytes) override;
  Status RemoveFile(const std::string& path) override;
  Status RemoveDir(const std::string& path) override;
  Status MakeDir(const std::string& path) override;
  bool HasDirectory(const std::string& path) override;
  std::optional<UploadFailure> SendFile(const std::string& remote_path, LocalFile& source) override;
  Status WriteFile(const std::string& path, std::string_view content) override;
  Status Replace(const std::string& from, const std::string& to) override;
  bool ConnectionLost() const override { return given_up_.has_value(); }
  // A lane of the session at hand (which is not kept up: the caller keeps
  // it, see Engine); nothing once there is no session.
  std::unique_ptr<Remote> OpenLane() override;
  Status Close() override;

 private:
  // Makes call(session, after_break) on the session, again on a new one
  // while the connection breaks under it, and again after a transient
  // failure; failed() makes the value for a request not attempted.
  template <class Call, class Failed>
  auto Retried(Call call, Failed failed) -> decltype(call(std::declval<Remote&>(), false));
  bool Reconnect();

  std::unique_ptr<Remote> session_;
  SessionOpener open_;
  Pause pause_;
  std::optional<std::string> given_up_;
};

// Puts content or a local file in place of target the safe way: under
// UploadTempPath(target) first, renamed into place once confirmed; a failure
// removes the temporary file and leaves target as it was. A failed rename is
// a failed transfer, unless it was tried again after a broken connection and
// found its source gone and the target of the size sent: the lost try did it.
std::optional<UploadFailure> SendFileSafely(Remote& remote, const std::string& target, LocalFile& source);
Status WriteFileSafely(Remote& remote, const std::string& target, std::string_view content);

}  // namespace quill::sync
