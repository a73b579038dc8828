// The FTP transport: the remote requests of a run over one FTP session.
#pragma once

#include <memory>

#include "sync/ftp/client.h"
#include "sync/remote.h"

namespace quill::sync {

// Connects ("ftp://" taken off the host once) and logs in. A failure carries
// the fatal screen text: "Host/Port" for the connection, the login text for
// USER/PASS.
Connection ConnectFtp(const ConnectParams& params);
// The same with other waiting limits (tests of silent servers).
Connection ConnectFtp(const ConnectParams& params, const ftp::Timeouts& timeouts);

class FtpRemote : public Remote {
 public:
  explicit FtpRemote(std::unique_ptr<ftp::Client> client);

  bool MakeTreeStart(const std::string& path) override;
  void WalkTree(const std::string& start, const WalkVisitor& visit) override;
  bool FindRootIndex(const std::string& index_path) override;
  Result<std::string> ReadWholeFile(const std::string& path) override;
  Status RemoveFile(const std::string& path) override;
  Status RemoveDir(const std::string& path) override;
  Status MakeDir(const std::string& path) override;
  bool HasDirectory(const std::string& path) override;
  std::optional<UploadFailure> SendFile(const std::string& remote_path, LocalFile& source) override;
  Status WriteFile(const std::string& path, std::string_view content) override;
  Status Replace(const std::string& from, const std::string& to) override;
  Status Close() override;

 private:
  // False when a listing failed: the whole walk ends there.
  bool WalkDirectory(const std::string& dir, const WalkVisitor& visit);

  std::unique_ptr<ftp::Client> client_;
};

}  // namespace quill::sync
