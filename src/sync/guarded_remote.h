// The one place where the run's requests meet the server's answers, whatever
// the transport: every path the run surveys, reads or removes must lie inside
// the web root's archive or asset tree or be the root index file, and every
// path it makes or writes inside the web root, checked lexically; listing
// entries outside the trees never reach the survey; only a check of the
// server against the release lists and reads elsewhere, inside the web root
// and never to change anything; and the password is taken out of every
// error text. A server (or a man in the middle of plain FTP) that
// lists "../../etc/passwd" or repeats the password gets neither acted on
// nor shown.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "sync/remote.h"

namespace quill::sync {

// The parts of the server a run may touch, for a web root in the form a walk
// gives it (empty, "/", or a clean path ending in "/").
class Confinement {
 public:
  explicit Confinement(std::string_view web_root);

  // Whether path names <web root>archive or <web root>asset, something
  // below them, or <web root>index.html: what a survey may list and the
  // clean-up remove. Below the web root, a "." or ".." segment is refused
  // outright (a server may resolve ".." through a link, so no cleaning can
  // vouch for it), as is a NUL, CR or LF anywhere. Doubled "/" mean nothing.
  bool AllowsSurveyed(std::string_view path) const;
  // Whether path lies below the web root, by the same rules: what the run
  // may make or write (a release has files beside the two trees).
  bool AllowsWritten(std::string_view path) const;
  // Whether path is the web root itself or lies below it, by the same
  // rules: what a check of the server against the release may list and read,
  // and nothing more.
  bool AllowsChecked(std::string_view path) const;

 private:
  std::string root_;
  std::string archive_;
  std::string asset_;
  std::string index_;
};

class GuardedRemote final : public ForwardingRemote {
 public:
  GuardedRemote(std::unique_ptr<Remote> inner, std::string_view web_root, std::string secret);

  bool MakeTreeStart(const std::string& path) override;
  TreeStart OpenTreeStart(const std::string& start) override;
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
  // The inner session's lane, under the same guard.
  std::unique_ptr<Remote> OpenLane() override;
  Status Close() override;

 private:
  // Nothing when path may be surveyed or removed (written), else the refusal.
  std::optional<Error> Refused(const std::string& path) const;
  std::optional<Error> RefusedWrite(const std::string& path) const;
  Status Masked(Status status) const;
  Error Masked(Error error) const;
  // A listing with what lies outside the trees taken out (outside the web
  // root, for a listing that checks the server), and no password.
  Listing Guarded(Listing listing, bool surveyed = true) const;

  Confinement confinement_;
  std::string secret_;
};

}  // namespace quill::sync
