// The remote requests of a run over SFTP (libssh), on a session that
// ConnectSftp has opened.
#pragma once

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sync/remote.h"
#include "sync/sftp/raw_sftp.h"
#include "sync/sftp/silence_watch.h"
#include "sync/sftp/write_pipeline.h"

namespace quill::sync {

// SFTP's own answers where Remote leaves them to the protocol:
// - MakeTreeStart asks with stat first and makes the directory only when that
//   fails, so an existing tree costs no failed request.
// - A walk passes on start itself first, with its text unchanged; a listing
//   shows links as files (removing one removes the link, never what it leads
//   to); a directory that cannot be listed is skipped and the walk goes on
//   with the next.
// - Making a file is a request of its own (open), so a refused create fails
//   at UploadFailure::Stage::kCreate.
// - Close is silent.
class SftpRemote final : public Remote {
 public:
  // Takes over session and sftp; watch guards every request on them.
  SftpRemote(ssh_session session, sftp_session sftp, std::unique_ptr<SilenceWatch> watch, std::size_t write_chunk,
             std::size_t write_depth);
  ~SftpRemote() override;
  SftpRemote(const SftpRemote&) = delete;
  SftpRemote& operator=(const SftpRemote&) = delete;

  bool MakeTreeStart(const std::string& path) override;
  WalkRules walk_rules() const override { return WalkRules{.passes_on_start = true}; }
  Listing ListDirectory(const std::string& dir) override;
  std::optional<EntryKind> KindOf(const std::string& path) override;
  bool FindRootIndex(const std::string& index_path) override;
  Result<std::optional<std::string>> ReadWholeFile(const std::string& path, std::size_t max_bytes) override;
  Status RemoveFile(const std::string& path) override;
  Status RemoveDir(const std::string& path) override;
  Status MakeDir(const std::string& path) override;
  bool HasDirectory(const std::string& path) override;
  std::optional<UploadFailure> SendFile(const std::string& remote_path, LocalFile& source) override;
  Status WriteFile(const std::string& path, std::string_view content) override;
  Status Replace(const std::string& from, const std::string& to) override;
  bool ConnectionLost() const override;
  Status Close() override;

 private:
  struct AttributesDeleter {
    void operator()(sftp_attributes attributes) const { sftp_attributes_free(attributes); }
  };
  using Attributes = std::unique_ptr<sftp_attributes_struct, AttributesDeleter>;
  // Runs one libssh call under the silence watch; fails at once, without a
  // call, once the connection is lost.
  template <class Call>
  auto Guarded(Call call) -> decltype(call());
  bool Usable() const { return !lost_.has_value(); }
  // Why a request on path cannot be sent, if it cannot.
  std::optional<Error> Refused(const std::string& path);
  // The error text of the call that just failed.
  std::string FailureText();
  Error Failed() { return Error{FailureText()}; }
  // Marks the connection unusable for the rest of the run; returns why.
  std::string LoseConnection(const std::string& reason);

  Attributes StatOf(const std::string& path, bool follow_links);
  // The entries of dir; an error when it cannot be listed. A listing beyond
  // its bounds is an error in beyond as well.
  Result<std::vector<RemoteEntry>> ListDir(const std::string& dir, std::optional<Error>& beyond);
  WritePipeline PipelineFor(sftp_file file, RawSftp& raw);
  // Waits for the pipeline's last replies; its error, if any.
  Status Finished(WritePipeline& pipeline);
  Result<sftp_file> CreateFile(const std::string& path);
  Status CloseFile(sftp_file file);
  Status PosixRename(const std::string& from, const std::string& to);
  void Release();

  ssh_session session_;
  sftp_session sftp_;
  std::unique_ptr<SilenceWatch> watch_;
  std::size_t write_chunk_;
  std::size_t write_depth_;
  SocketHandle socket_;
  std::optional<std::string> lost_;  // why the connection can no longer be used
  bool closed_ = false;
};

}  // namespace quill::sync
