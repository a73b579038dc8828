#include "sync/reconnecting_remote.h"

#include <algorithm>
#include <thread>
#include <type_traits>
#include <utility>

namespace quill::sync {

void SleepFor(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

ReconnectingRemote::ReconnectingRemote(std::unique_ptr<Remote> first, SessionOpener open, Pause pause)
    : session_(std::move(first)), open_(std::move(open)), pause_(std::move(pause)) {}

namespace {

// Whether a request's answer stands, whatever became of the connection after
// it: a success came from the server. Tried again, a rename that was done
// already would fail for want of its source, and so on.
bool Answered(const Status& status) { return status.ok(); }
bool Answered(bool yes) { return yes; }
bool Answered(const std::optional<EntryKind>& kind) { return kind.has_value(); }
bool Answered(const std::optional<UploadFailure>& failure) { return !failure.has_value(); }
template <class T>
bool Answered(const Result<T>& result) {
  if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, FileDigest>) {
    return result.ok();
  } else {
    return result.ok() && result.value().has_value();
  }
}
// Listed, or not to be listed for what the start is.
bool Answered(const TreeStart& start) {
  if (start.made) return true;
  return start.listing ? Answered(*start.listing) : start.kind.has_value();
}

// What a failed request's failure is, where it says.
std::optional<FailureKind> KindOf(const Status& status) {
  return status.ok() ? std::nullopt : std::optional(status.kind());
}
template <class T>
std::optional<FailureKind> KindOf(const Result<T>& result) {
  return result.ok() ? std::nullopt : std::optional(result.kind());
}
std::optional<FailureKind> KindOf(const std::optional<UploadFailure>& failure) {
  return failure ? std::optional(failure->kind) : std::nullopt;
}
std::optional<FailureKind> KindOf(const TreeStart& start) {
  return start.listing ? KindOf(*start.listing) : std::nullopt;
}
std::optional<FailureKind> KindOf(bool) { return std::nullopt; }
std::optional<FailureKind> KindOf(const std::optional<EntryKind>&) { return std::nullopt; }

// Whether a failure is one the server may get over in a moment.
template <class T>
bool Transient(const T& result) {
  return KindOf(result) == FailureKind::kTransient;
}

// Whether a failure would come again however often it is tried: a bound
// passed (an endless listing), a server breaking the protocol. Such a
// failure may have given up the connection, and yet is no drop.
template <class T>
bool FailsAgain(const T& result) {
  const std::optional<FailureKind> kind = KindOf(result);
  return kind == FailureKind::kOutOfBounds || kind == FailureKind::kProtocol;
}

// Marks a failure whose request an earlier, broken try may have done.
void MarkUnanswered(Status& status) {
  if (!status.ok()) status.failure().earlier_try_unanswered = true;
}
template <class T>
void MarkUnanswered(Result<T>& result) {
  if (!result.ok()) result.failure().earlier_try_unanswered = true;
}
template <class T>
void MarkUnanswered(T&) {}

}  // namespace

template <class Call, class Failed>
auto ReconnectingRemote::Retried(Call call, Failed failed) -> decltype(call(std::declval<Remote&>(), false)) {
  if (given_up_) return failed(*given_up_);
  bool after_break = false;
  int last_attempt = kRequestAttempts;
  for (int attempt = 1;; ++attempt) {
    auto result = call(*session_, after_break);
    if (after_break) MarkUnanswered(result);
    if (Answered(result) || FailsAgain(result)) return result;
    const bool lost = session_->ConnectionLost();
    if (!lost && !Transient(result)) return result;
    // A server that held this request to a time bound may well hold it so
    // again: one more try at most, so that it holds the run for two bounds,
    // not for kRequestAttempts of them.
    if (lost && session_->LostOnTimeBound()) last_attempt = std::min(last_attempt, attempt + 1);
    if (attempt == last_attempt) {
      if (lost) given_up_ = "the connection broke at each of " + std::to_string(attempt) + " attempts";
      return result;
    }
    if (lost) {
      after_break = true;
      if (!Reconnect()) return result;
    } else {
      pause_(kReconnectPauses[static_cast<std::size_t>(attempt - 1)]);
    }
  }
}

bool ReconnectingRemote::Reconnect() {
  std::string why = "no session";
  for (std::chrono::milliseconds pause : kReconnectPauses) {
    pause_(pause);
    Connection connection = open_();
    if (connection.remote) {
      session_ = std::move(connection.remote);
      return true;
    }
    if (connection.failure) why = connection.failure->error;
  }
  given_up_ = "the connection was lost and could not be opened again: " + why;
  return false;
}

namespace {

auto FailedBool = [](const std::string&) { return false; };
auto FailedStatus = [](const std::string& why) { return Status(Error{why, FailureKind::kConnectionLost}); };

}  // namespace

bool ReconnectingRemote::MakeTreeStart(const std::string& path) {
  return Retried([&](Remote& r, bool) { return r.MakeTreeStart(path); }, FailedBool);
}

TreeStart ReconnectingRemote::OpenTreeStart(const std::string& start) {
  return Retried([&](Remote& r, bool) { return r.OpenTreeStart(start); },
                 [this](const std::string& why) {
                   // As the requests one by one would fail: a start whose
                   // kind is asked first is taken for missing.
                   TreeStart failed;
                   if (!session_->walk_rules().passes_on_start) {
                     failed.listing = Listing(Error{why, FailureKind::kConnectionLost});
                   }
                   return failed;
                 });
}

Listing ReconnectingRemote::ListDirectory(const std::string& dir) {
  return Retried([&](Remote& r, bool) { return r.ListDirectory(dir); },
                 [](const std::string& why) {
                   return Listing(Error{why, FailureKind::kConnectionLost});
                 });
}

std::optional<EntryKind> ReconnectingRemote::KindOf(const std::string& path) {
  return Retried([&](Remote& r, bool) { return r.KindOf(path); },
                 [](const std::string&) { return std::optional<EntryKind>(); });
}

bool ReconnectingRemote::FindRootIndex(const std::string& index_path) {
  return Retried([&](Remote& r, bool) { return r.FindRootIndex(index_path); }, FailedBool);
}

Result<std::optional<std::string>> ReconnectingRemote::ReadWholeFile(const std::string& path, std::size_t max_bytes) {
  return Retried([&](Remote& r, bool) { return r.ReadWholeFile(path, max_bytes); },
                 [](const std::string& why) {
                   return Result<std::optional<std::string>>(Error{why, FailureKind::kConnectionLost});
                 });
}

namespace {

// A remove tried again after a broken try that finds nothing there: the
// broken try removed it.
Status Removed(Status status, bool after_break) {
  if (after_break && status.IsNotFound()) return Status::Ok();
  return status;
}

}  // namespace

Result<std::uint64_t> ReconnectingRemote::SizeOf(const std::string& path) {
  return Retried([&](Remote& r, bool) { return r.SizeOf(path); },
                 [](const std::string& why) {
                   return Result<std::uint64_t>(Error{why, FailureKind::kConnectionLost});
                 });
}

Result<FileDigest> ReconnectingRemote::DigestOf(const std::string& path, std::size_t max_bytes) {
  return Retried([&](Remote& r, bool) { return r.DigestOf(path, max_bytes); },
                 [](const std::string& why) {
                   return Result<FileDigest>(Error{why, FailureKind::kConnectionLost});
                 });
}

Status ReconnectingRemote::RemoveFile(const std::string& path) {
  return Retried([&](Remote& r, bool after_break) { return Removed(r.RemoveFile(path), after_break); }, FailedStatus);
}

Status ReconnectingRemote::RemoveDir(const std::string& path) {
  return Retried([&](Remote& r, bool after_break) { return Removed(r.RemoveDir(path), after_break); }, FailedStatus);
}

Status ReconnectingRemote::MakeDir(const std::string& path) {
  return Retried([&](Remote& r, bool) { return r.MakeDir(path); }, FailedStatus);
}

bool ReconnectingRemote::HasDirectory(const std::string& path) {
  return Retried([&](Remote& r, bool) { return r.HasDirectory(path); }, FailedBool);
}

std::optional<UploadFailure> ReconnectingRemote::SendFile(const std::string& remote_path, LocalFile& source) {
  return Retried(
      [&](Remote& r, bool) -> std::optional<UploadFailure> {
        if (Status rewound = source.Rewind(); !rewound) {
          return UploadFailure{UploadFailure::Stage::kTransfer, rewound.error(), FailureKind::kLocal};
        }
        return r.SendFile(remote_path, source);
      },
      [](const std::string& why) -> std::optional<UploadFailure> {
        return UploadFailure{UploadFailure::Stage::kTransfer, why, FailureKind::kConnectionLost};
      });
}

Status ReconnectingRemote::WriteFile(const std::string& path, std::string_view content) {
  return Retried([&](Remote& r, bool) { return r.WriteFile(path, content); }, FailedStatus);
}

Status ReconnectingRemote::Replace(const std::string& from, const std::string& to) {
  return Retried([&](Remote& r, bool) { return r.Replace(from, to); }, FailedStatus);
}

std::unique_ptr<Remote> ReconnectingRemote::OpenLane() {
  if (given_up_ || !session_) return nullptr;
  return session_->OpenLane();
}

Status ReconnectingRemote::Close() { return session_->Close(); }

namespace {

// Renames temp over target, or removes temp when that fails.
Status PutInPlace(Remote& remote, const std::string& temp, const std::string& target, std::uint64_t size) {
  Status renamed = remote.Replace(temp, target);
  if (renamed.IsNotFound() && renamed.failure().earlier_try_unanswered) {
    // The try that broke with the connection may have renamed already.
    Result<std::uint64_t> there = remote.SizeOf(target);
    if (there && *there == size && remote.SizeOf(temp).IsNotFound()) return Status::Ok();
  }
  if (!renamed) (void)remote.RemoveFile(temp);
  return renamed;
}

}  // namespace

std::optional<UploadFailure> SendFileSafely(Remote& remote, const std::string& target, LocalFile& source) {
  const std::string temp = UploadTempPath(target);
  if (std::optional<UploadFailure> failure = remote.SendFile(temp, source)) {
    // Only a file that was created can be left over.
    if (failure->stage == UploadFailure::Stage::kTransfer) (void)remote.RemoveFile(temp);
    return failure;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(std::max<long long>(source.size(), 0));
  if (Status placed = PutInPlace(remote, temp, target, size); !placed) {
    return UploadFailure{UploadFailure::Stage::kTransfer, placed.error(), placed.kind()};
  }
  return std::nullopt;
}

Status WriteFileSafely(Remote& remote, const std::string& target, std::string_view content) {
  const std::string temp = UploadTempPath(target);
  if (Status written = remote.WriteFile(temp, content); !written) {
    (void)remote.RemoveFile(temp);
    return written;
  }
  return PutInPlace(remote, temp, target, content.size());
}

}  // namespace quill::sync
