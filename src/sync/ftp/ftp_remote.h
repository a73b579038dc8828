// The FTP transport: the remote requests of a run over one FTP session.
#pragma once

#include <memory>

#include "sync/ftp/client.h"
#include "sync/remote.h"

namespace quill::sync {

// Connects ("ftp://" taken off the host once) and logs in. A failure carries
// the fatal screen text: "Host/Port" for the connection (a port outside
// 1-65535 included, refused before connecting), the login text for USER/PASS.
Connection ConnectFtp(const ConnectParams& params);
// The same with other waiting limits (tests of silent servers).
Connection ConnectFtp(const ConnectParams& params, const ftp::Timeouts& timeouts);
// The same for one of the sessions of a run, which share what a login learns.
Connection ConnectFtp(const ConnectParams& params, ftp::KnownLogin& known);

// FTP's own answers where Remote leaves them to the protocol:
// - MakeTreeStart sends MKD at once; 257 means made. OpenTreeStart sends the
//   MKD and the start's listing in one flight.
// - A walk lists start + "/" (a "/" added when missing) and never passes on
//   start itself; listings leave links out where they show them (a server
//   may show a link as what it leads to, as pyftpdlib's MLSD does, and it is
//   then walked as such); entries go depth-first from the last listed to the
//   first; a failed listing ends the walk.
// - A store is one request: a refused create fails the transfer
//   (UploadFailure::Stage::kTransfer).
// - A file's MD5 comes from the server where FEAT offers HASH with MD5
//   (chosen with OPTS HASH MD5) or XMD5; otherwise the file is retrieved and
//   its MD5 computed as it arrives.
// - Close sends QUIT; a refused QUIT is the run's to report.
class FtpRemote : public Remote {
 public:
  explicit FtpRemote(std::unique_ptr<ftp::Client> client);

  bool MakeTreeStart(const std::string& path) override;
  TreeStart OpenTreeStart(const std::string& start) override;
  WalkRules walk_rules() const override {
    return WalkRules{.failed_listing_ends_walk = true, .last_listed_first = true, .lists_with_slash = true};
  }
  Listing ListDirectory(const std::string& dir) override;
  // FTP has no request that tells a file from a missing path: only a
  // directory is told (CWD).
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
  bool ConnectionLost() const override { return client_->lost(); }
  bool LostOnTimeBound() const override { return client_->lost_on_time_bound(); }
  Status Close() override;

 private:
  // The client's listing of dir as the run sees it.
  Listing Listed(const std::string& dir, Result<std::vector<ftp::ListedEntry>> listing) const;

  std::unique_ptr<ftp::Client> client_;
};

}  // namespace quill::sync
