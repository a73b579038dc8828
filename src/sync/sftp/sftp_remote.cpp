#include "sync/sftp/sftp_remote.h"

#include <fcntl.h>

#include <cstring>

#include <utility>
#include <vector>

#include "sync/limits.h"
#include "sync/remote_path.h"
#include "sync/request_deadline.h"
#include "sync/sftp/raw_sftp.h"
#include "sync/sftp/sftp_error.h"

namespace quill::sync {

namespace {

constexpr int kNewDirMode = 0777;   // narrowed by the server's umask
constexpr int kNewFileMode = 0666;  // likewise
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kLocalReadChunk = 256 * 1024;
constexpr int kSshFxNoSuchFile = 2;

bool IsDirectory(const sftp_attributes_struct& attributes) {
  if (attributes.type == SSH_FILEXFER_TYPE_DIRECTORY) return true;
  constexpr std::uint32_t kTypeMask = 0170000;
  constexpr std::uint32_t kDirType = 0040000;
  return (attributes.flags & SSH_FILEXFER_ATTR_PERMISSIONS) != 0 && (attributes.permissions & kTypeMask) == kDirType;
}

// A listing's bytes as counted against kMaxListingBytes and the request's
// minimum rate: the name and about what its attributes take on the wire.
constexpr std::size_t kEntryOverhead = 64;

}  // namespace

SftpRemote::SftpRemote(ssh_session session, sftp_session sftp, std::unique_ptr<SilenceWatch> watch,
                       std::size_t write_chunk, std::size_t write_depth)
    : session_(session),
      sftp_(sftp),
      watch_(std::move(watch)),
      write_chunk_(write_chunk),
      write_depth_(write_depth),
      socket_(static_cast<SocketHandle>(ssh_get_fd(session))) {}

SftpRemote::~SftpRemote() { Release(); }

template <class Call>
auto SftpRemote::Guarded(Call call) -> decltype(call()) {
  SilenceScope scope(*watch_, socket_);
  return call();
}

std::string SftpRemote::FailureText() {
  if (lost_) return *lost_;
  if (watch_->tripped()) return LoseConnection("");
  const std::string libssh_text = ssh_get_error(session_);
  if (ssh_is_connected(session_) == 0 || ssh_channel_is_open(sftp_->channel) == 0) {
    return LoseConnection(libssh_text.empty() ? "closed by the server" : libssh_text);
  }
  return SftpFailureText(sftp_get_error(sftp_), libssh_text);
}

bool SftpRemote::ConnectionLost() const {
  if (lost_ || closed_) return lost_.has_value();
  return watch_->tripped() || ssh_is_connected(session_) == 0 || ssh_channel_is_open(sftp_->channel) == 0;
}

std::string SftpRemote::LoseConnection(const std::string& reason) {
  if (!lost_) lost_ = watch_->tripped() ? SilenceText(watch_->limit()) : "connection lost: " + OneLine(reason);
  return *lost_;
}

std::optional<Error> SftpRemote::Refused(const std::string& path) {
  if (!Usable()) return Failed();
  // libssh takes C strings: the text before a NUL byte would name another path.
  if (path.find('\0') != std::string::npos) return Error{"the path holds a NUL byte"};
  return std::nullopt;
}

SftpRemote::Attributes SftpRemote::StatOf(const std::string& path, bool follow_links) {
  if (Refused(path)) return nullptr;
  return Attributes(
      Guarded([&] { return follow_links ? sftp_stat(sftp_, path.c_str()) : sftp_lstat(sftp_, path.c_str()); }));
}

bool SftpRemote::MakeTreeStart(const std::string& path) {
  if (StatOf(path, true)) return false;
  return MakeDir(path).ok();
}

bool SftpRemote::FindRootIndex(const std::string& index_path) {
  // An empty web root makes the walk start at the empty path, which OpenSSH
  // does not take for the login directory: such a walk yields nothing, so the
  // start is asked about first, as the walk would.
  if (index_path.find('/') == std::string::npos) {
    Attributes start = StatOf("", false);
    if (!start || !IsDirectory(*start)) return false;
  }
  Attributes attributes = StatOf(index_path, false);
  return attributes && !IsDirectory(*attributes);
}

std::optional<EntryKind> SftpRemote::KindOf(const std::string& path) {
  Attributes attributes = StatOf(path, true);
  if (!attributes) return std::nullopt;
  return IsDirectory(*attributes) ? EntryKind::kDirectory : EntryKind::kFile;
}

Listing SftpRemote::ListDirectory(const std::string& dir) {
  std::optional<Error> beyond;
  auto listing = ListDir(dir, beyond);
  if (beyond) return *beyond;
  if (!listing) return std::optional<std::vector<RemoteEntry>>();  // unreadable: its contents are left out
  return std::optional<std::vector<RemoteEntry>>(std::move(*listing));
}

Result<std::vector<RemoteEntry>> SftpRemote::ListDir(const std::string& dir, std::optional<Error>& beyond) {
  if (auto refused = Refused(dir)) return *refused;
  sftp_dir handle = Guarded([&] { return sftp_opendir(sftp_, dir.c_str()); });
  if (handle == nullptr) return Failed();
  std::vector<RemoteEntry> entries;
  RequestDeadline deadline(watch_->limit());
  std::size_t listed_bytes = 0;
  std::size_t listed_entries = 0;
  bool complete = false;
  while (true) {
    Attributes attributes(Guarded([&] { return sftp_readdir(sftp_, handle); }));
    if (!attributes) {
      complete = sftp_dir_eof(handle) != 0;
      break;
    }
    const std::size_t name_bytes = attributes->name == nullptr ? 0 : std::strlen(attributes->name);
    listed_bytes += name_bytes + kEntryOverhead;
    deadline.Moved(name_bytes + kEntryOverhead);
    if (++listed_entries > kMaxListingEntries) {
      beyond = Error{"the listing holds more than " + std::to_string(kMaxListingEntries) + " entries"};
    } else if (listed_bytes > kMaxListingBytes) {
      beyond = Error{"the listing is larger than " + std::to_string(kMaxListingBytes) + " bytes"};
    } else if (deadline.Passed()) {
      beyond = Error{deadline.PassedText()};
    }
    if (beyond) break;
    if (attributes->name == nullptr || !IsPlainName(attributes->name)) continue;
    entries.push_back(RemoteEntry{JoinPath(dir, attributes->name),
                                  IsDirectory(*attributes) ? EntryKind::kDirectory : EntryKind::kFile});
  }
  std::optional<std::string> error;
  if (beyond)
    error = beyond->text;
  else if (!complete)
    error = FailureText();
  if (Usable())
    Guarded([&] { return sftp_closedir(handle); });
  else
    sftp_closedir(handle);  // the socket is gone: this only frees
  if (error) return Error{*error};
  return entries;
}

Result<std::optional<std::string>> SftpRemote::ReadWholeFile(const std::string& path, std::size_t max_bytes) {
  if (Refused(path)) return std::optional<std::string>();
  sftp_file file = Guarded([&] { return sftp_open(sftp_, path.c_str(), O_RDONLY, 0); });
  if (file == nullptr) return std::optional<std::string>();
  std::string content;
  std::vector<char> buffer(kReadChunk);
  RequestDeadline deadline(watch_->limit());
  std::optional<std::string> error;
  while (true) {
    if (!Usable()) {
      error = FailureText();
      break;
    }
    const ssize_t got = Guarded([&] { return sftp_read(file, buffer.data(), buffer.size()); });
    if (got == 0) break;
    if (got < 0) {
      // A read that breaks off is no shorter file: the caller must know.
      error = FailureText();
      break;
    }
    content.append(buffer.data(), static_cast<std::size_t>(got));
    deadline.Moved(static_cast<std::size_t>(got));
    if (content.size() > max_bytes) {
      error = "the file is larger than " + std::to_string(max_bytes) + " bytes";
      break;
    }
    if (deadline.Passed()) {
      error = deadline.PassedText();
      break;
    }
  }
  (void)CloseFile(file);
  if (error) return Error{*error};
  return std::optional<std::string>(std::move(content));
}

Status SftpRemote::RemoveFile(const std::string& path) {
  if (auto refused = Refused(path)) return *refused;
  if (Guarded([&] { return sftp_unlink(sftp_, path.c_str()); }) != SSH_OK) return Failed();
  return Status::Ok();
}

Status SftpRemote::RemoveDir(const std::string& path) {
  if (auto refused = Refused(path)) return *refused;
  if (Guarded([&] { return sftp_rmdir(sftp_, path.c_str()); }) != SSH_OK) return Failed();
  return Status::Ok();
}

Status SftpRemote::MakeDir(const std::string& path) {
  if (auto refused = Refused(path)) return *refused;
  if (Guarded([&] { return sftp_mkdir(sftp_, path.c_str(), kNewDirMode); }) != SSH_OK) return Failed();
  return Status::Ok();
}

bool SftpRemote::HasDirectory(const std::string& path) {
  Attributes attributes = StatOf(path, true);
  return attributes && IsDirectory(*attributes);
}

Result<sftp_file> SftpRemote::CreateFile(const std::string& path) {
  if (auto refused = Refused(path)) return *refused;
  sftp_file file = Guarded([&] { return sftp_open(sftp_, path.c_str(), O_RDWR | O_CREAT | O_TRUNC, kNewFileMode); });
  if (file == nullptr) return Failed();
  return file;
}

WritePipeline SftpRemote::PipelineFor(sftp_file file, RawSftp& raw) {
  const std::string_view handle(static_cast<const char*>(ssh_string_data(file->handle)), ssh_string_len(file->handle));
  return WritePipeline(raw, handle, write_chunk_, write_depth_, *watch_, socket_);
}

Status SftpRemote::Finished(WritePipeline& pipeline) {
  if (pipeline.Finish()) return Status::Ok();
  return Error{pipeline.lost() ? LoseConnection(pipeline.error()) : pipeline.error()};
}

// Closing a written file is the server's last word on it, so its failure
// counts: the file may not hold what was sent.
Status SftpRemote::CloseFile(sftp_file file) {
  if (!Usable()) {
    // The connection is given up, but its socket may still be open to a
    // server that never answers: shut it, so that freeing the file never
    // waits for a reply.
    platform::ShutDownSocket(socket_);
    sftp_close(file);
    return Failed();
  }
  if (Guarded([&] { return sftp_close(file); }) != SSH_OK) return Failed();
  return Status::Ok();
}

std::optional<UploadFailure> SftpRemote::SendFile(const std::string& remote_path, LocalFile& source) {
  auto file = CreateFile(remote_path);
  if (!file) return UploadFailure{UploadFailure::Stage::kCreate, file.error()};
  RawSftp raw(sftp_);
  WritePipeline pipeline = PipelineFor(*file, raw);
  std::vector<char> buffer(kLocalReadChunk);
  std::optional<std::string> error;
  while (true) {
    auto got = source.Read(buffer.data(), buffer.size());
    if (!got) {
      error = OneLine(got.error());
      break;
    }
    if (*got == 0 || !pipeline.Write(buffer.data(), *got)) break;
  }
  // Every reply still due is read even after a local failure, so that the
  // connection stays in step.
  Status sent = Finished(pipeline);
  Status closed = CloseFile(*file);
  if (!error && !sent) error = sent.error();
  if (!error && !closed) error = closed.error();
  if (error) return UploadFailure{UploadFailure::Stage::kTransfer, *error};
  return std::nullopt;
}

Status SftpRemote::WriteFile(const std::string& path, std::string_view content) {
  auto file = CreateFile(path);
  if (!file) return Error{file.error()};
  RawSftp raw(sftp_);
  WritePipeline pipeline = PipelineFor(*file, raw);
  pipeline.Write(content.data(), content.size());
  Status written = Finished(pipeline);
  Status closed = CloseFile(*file);
  if (!written) return written;
  return closed;
}

Status SftpRemote::Replace(const std::string& from, const std::string& to) {
  if (auto refused = Refused(from)) return *refused;
  if (auto refused = Refused(to)) return *refused;
  if (sftp_extension_supported(sftp_, "posix-rename@openssh.com", "1") != 0) return PosixRename(from, to);
  // A plain SFTP rename refuses an existing target, so that goes first.
  if (Guarded([&] { return sftp_unlink(sftp_, to.c_str()); }) != SSH_OK) {
    std::string error = FailureText();
    if (!Usable() || sftp_get_error(sftp_) != kSshFxNoSuchFile) return Error{error};
  }
  if (Guarded([&] { return sftp_rename(sftp_, from.c_str(), to.c_str()); }) != SSH_OK) return Failed();
  return Status::Ok();
}

// Replaces the target in one step, as rename(2) does.
Status SftpRemote::PosixRename(const std::string& from, const std::string& to) {
  RawSftp raw(sftp_);
  const std::uint32_t id = raw.NextId();
  std::string body;
  RawSftp::PutString(body, "posix-rename@openssh.com");
  RawSftp::PutString(body, from);
  RawSftp::PutString(body, to);
  auto reply = Guarded([&]() -> std::optional<SftpStatusReply> {
    if (!raw.Send(kSftpExtended, id, body)) return std::nullopt;
    return raw.ReadStatus();
  });
  if (!reply || reply->id != id) return Error{LoseConnection("the server's reply to a rename was not understood")};
  if (reply->code != kSftpOk) return Error{SftpStatusText(static_cast<int>(reply->code), reply->message)};
  return Status::Ok();
}

Status SftpRemote::Close() {
  Release();
  return Status::Ok();
}

void SftpRemote::Release() {
  if (closed_) return;
  closed_ = true;
  // Closing the SFTP channel may wait for the server; a silent one must not
  // hold the run. The watch ends before the socket is closed.
  {
    SilenceScope scope(*watch_, socket_);
    sftp_free(sftp_);
  }
  ssh_disconnect(session_);
  ssh_free(session_);
}

}  // namespace quill::sync
