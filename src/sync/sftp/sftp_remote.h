// The remote requests of a run over SFTP, on a connection that ConnectSftp
// has opened. Several SftpRemotes (lanes, see OpenLane) may share one
// connection, each on its own thread, their requests under way at once.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sync/remote.h"
#include "sync/sftp/sftp_connection.h"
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
  // A lane of connection; uploads keep up to write_depth writes of
  // write_chunk bytes under way.
  SftpRemote(std::shared_ptr<SftpConnection> connection, std::size_t write_chunk, std::size_t write_depth);
  ~SftpRemote() override;
  SftpRemote(const SftpRemote&) = delete;
  SftpRemote& operator=(const SftpRemote&) = delete;

  bool MakeTreeStart(const std::string& path) override;
  WalkRules walk_rules() const override { return WalkRules{.passes_on_start = true}; }
  Listing ListDirectory(const std::string& dir) override;
  std::optional<EntryKind> KindOf(const std::string& path) override;
  bool FindRootIndex(const std::string& index_path) override;
  Result<std::optional<std::string>> ReadWholeFile(const std::string& path, std::size_t max_bytes) override;
  Result<std::uint64_t> SizeOf(const std::string& path) override;
  // From the server's check-file (with md5) or md5-hash extension where it
  // offers one and answers with an MD5; otherwise the file read back, its
  // MD5 computed as it arrives.
  Result<FileDigest> DigestOf(const std::string& path, std::size_t max_bytes) override;
  Status RemoveFile(const std::string& path) override;
  Status RemoveDir(const std::string& path) override;
  Status MakeDir(const std::string& path) override;
  bool HasDirectory(const std::string& path) override;
  std::optional<UploadFailure> SendFile(const std::string& remote_path, LocalFile& source) override;
  Status WriteFile(const std::string& path, std::string_view content) override;
  Status Replace(const std::string& from, const std::string& to) override;
  bool ConnectionLost() const override;
  bool LostOnTimeBound() const override;
  // Another SftpRemote on the same connection; nothing once it is lost or
  // closed. The connection closes when its last lane does.
  std::unique_ptr<Remote> OpenLane() override;
  Status Close() override;

 private:
  // Why a request on path cannot be sent, if it cannot.
  std::optional<Error> Refused(const std::string& path) const;
  // A request with its reply; an error when the connection failed.
  Result<sftp::Reply> Call(sftp::PacketType type, std::string_view body);
  // A request the connection could not carry: lost, or out of step.
  Error Broken(std::string text) const;
  // A request answered by a status alone.
  Status StatusCall(sftp::PacketType type, std::string_view body);
  // What a request's reply says, for one answered by a status alone.
  Status StatusOf(Result<sftp::Reply> reply) const;
  // The request's path as its body.
  static std::string PathBody(std::string_view path);

  std::optional<sftp::Attributes> StatOf(const std::string& path, bool follow_links);
  // The entries of dir; an error when it cannot be listed. A listing beyond
  // its bounds is an error in beyond as well.
  Result<std::vector<RemoteEntry>> ListDir(const std::string& dir, std::optional<Error>& beyond);
  Result<std::string> Open(sftp::PacketType type, std::string_view body);
  // Reads the file at path from its start, each piece to sink as it
  // arrives: false when there is no such file; an error when the read
  // breaks off or passes max_bytes.
  Result<bool> ReadInto(const std::string& path, std::size_t max_bytes,
                        const std::function<void(std::string_view)>& sink);
  Result<std::string> CreateFile(const std::string& path);
  Status CloseHandle(const std::string& handle);
  // Waits for the pipeline's last replies and closes the written file:
  // the first error, if any.
  Status FinishAndClose(WritePipeline& pipeline, const std::string& handle);
  Status PosixRename(const std::string& from, const std::string& to);

  std::shared_ptr<SftpConnection> connection_;  // empty once closed
  std::size_t write_chunk_;
  std::size_t write_depth_;
};

}  // namespace quill::sync
