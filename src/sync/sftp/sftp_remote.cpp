#include "sync/sftp/sftp_remote.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "sync/limits.h"
#include "sync/remote_path.h"
#include "sync/request_deadline.h"
#include "sync/sftp/sftp_error.h"

namespace quill::sync {

using sftp::PacketType;

namespace {

constexpr std::uint32_t kNewDirMode = 0777;   // narrowed by the server's umask
constexpr std::uint32_t kNewFileMode = 0666;  // likewise
constexpr std::uint32_t kStatusFailure = 4;
constexpr std::uint32_t kStatusFileExists = 11;
constexpr std::uint32_t kReadChunk = 64 * 1024;
constexpr std::size_t kLocalReadChunk = 256 * 1024;

// A listing's bytes as counted against kMaxListingBytes and the request's
// minimum rate: the name and about what its attributes take on the wire.
constexpr std::size_t kEntryOverhead = 64;

// The error text of a status reply that refuses a request.
std::string Refusal(const sftp::Reply& reply) {
  if (reply.code == sftp::kStatusOk) return "the server answered with no result";
  return SftpStatusText(static_cast<int>(reply.code), reply.message);
}

}  // namespace

SftpRemote::SftpRemote(std::shared_ptr<SftpConnection> connection, std::size_t write_chunk, std::size_t write_depth)
    : connection_(std::move(connection)), write_chunk_(write_chunk), write_depth_(write_depth) {}

SftpRemote::~SftpRemote() = default;

bool SftpRemote::ConnectionLost() const { return connection_ && connection_->Lost().has_value(); }

bool SftpRemote::LostOnTimeBound() const { return connection_ && connection_->LostOnTimeBound(); }

std::unique_ptr<Remote> SftpRemote::OpenLane() {
  if (!connection_ || connection_->Lost()) return nullptr;
  return std::make_unique<SftpRemote>(connection_, write_chunk_, write_depth_);
}

std::optional<Error> SftpRemote::Refused(const std::string& path) const {
  if (!connection_) return Error{"the connection is closed"};
  if (auto lost = connection_->Lost()) return Error{*lost};
  // A NUL byte ends a path for most servers: the text before it would name
  // another path.
  if (path.find('\0') != std::string::npos) return Error{"the path holds a NUL byte"};
  return std::nullopt;
}

std::string SftpRemote::PathBody(std::string_view path) {
  std::string body;
  sftp::PutString(body, path);
  return body;
}

Result<sftp::Reply> SftpRemote::Call(PacketType type, std::string_view body) {
  if (!connection_) return Error{"the connection is closed"};
  return connection_->Request(type, body);
}

Status SftpRemote::StatusCall(PacketType type, std::string_view body) {
  auto reply = Call(type, body);
  if (!reply) return Error{reply.error()};
  // The connection lets only a status answer these requests.
  if (reply->code != sftp::kStatusOk) return Error{Refusal(*reply)};
  return Status::Ok();
}

std::optional<sftp::Attributes> SftpRemote::StatOf(const std::string& path, bool follow_links) {
  if (Refused(path)) return std::nullopt;
  auto reply = Call(follow_links ? PacketType::kStat : PacketType::kLstat, PathBody(path));
  if (!reply || reply->type != PacketType::kAttrs) return std::nullopt;
  return reply->attributes;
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
    auto start = StatOf("", false);
    if (!start || !start->IsDirectory()) return false;
  }
  auto attributes = StatOf(index_path, false);
  return attributes && !attributes->IsDirectory();
}

std::optional<EntryKind> SftpRemote::KindOf(const std::string& path) {
  auto attributes = StatOf(path, true);
  if (!attributes) return std::nullopt;
  return attributes->IsDirectory() ? EntryKind::kDirectory : EntryKind::kFile;
}

Listing SftpRemote::ListDirectory(const std::string& dir) {
  std::optional<Error> beyond;
  auto listing = ListDir(dir, beyond);
  if (beyond) return *beyond;
  if (!listing) return std::optional<std::vector<RemoteEntry>>();  // unreadable: its contents are left out
  return std::optional<std::vector<RemoteEntry>>(std::move(*listing));
}

Result<std::string> SftpRemote::Open(PacketType type, std::string_view body) {
  auto reply = Call(type, body);
  if (!reply) return Error{reply.error()};
  if (reply->type != PacketType::kHandle) return Error{Refusal(*reply)};
  return std::move(reply->bytes);
}

Result<std::vector<RemoteEntry>> SftpRemote::ListDir(const std::string& dir, std::optional<Error>& beyond) {
  if (auto refused = Refused(dir)) return *refused;
  auto handle = Open(PacketType::kOpendir, PathBody(dir));
  if (!handle) return Error{handle.error()};
  const std::string handle_body = PathBody(*handle);
  std::vector<RemoteEntry> entries;
  RequestDeadline deadline(connection_->silence_limit());
  std::size_t listed_bytes = 0;
  std::size_t listed_entries = 0;
  std::optional<std::string> error;
  while (!error && !beyond) {
    auto reply = Call(PacketType::kReaddir, handle_body);
    if (!reply) {
      error = reply.error();
      break;
    }
    if (reply->type == PacketType::kStatus) {
      if (reply->code != sftp::kStatusEof) error = Refusal(*reply);
      break;
    }
    for (sftp::NameEntry& name : reply->names) {
      listed_bytes += name.name.size() + kEntryOverhead;
      deadline.Moved(name.name.size() + kEntryOverhead);
      if (++listed_entries > kMaxListingEntries) {
        beyond = Error{"the listing holds more than " + std::to_string(kMaxListingEntries) + " entries"};
      } else if (listed_bytes > kMaxListingBytes) {
        beyond = Error{"the listing is larger than " + std::to_string(kMaxListingBytes) + " bytes"};
      }
      if (beyond) break;
      if (!IsPlainName(name.name)) continue;
      entries.push_back(RemoteEntry{JoinPath(dir, name.name),
                                    name.attributes.IsDirectory() ? EntryKind::kDirectory : EntryKind::kFile});
    }
    if (!beyond && deadline.Passed()) beyond = Error{deadline.PassedText()};
  }
  (void)CloseHandle(*handle);
  if (beyond) return Error{beyond->text};
  if (error) return Error{*error};
  return entries;
}

Result<std::optional<std::string>> SftpRemote::ReadWholeFile(const std::string& path, std::size_t max_bytes) {
  if (Refused(path)) return std::optional<std::string>();
  std::string open_body = PathBody(path);
  sftp::PutU32(open_body, sftp::kOpenRead);
  sftp::PutU32(open_body, 0);  // no attributes
  auto handle = Open(PacketType::kOpen, open_body);
  if (!handle) return std::optional<std::string>();
  std::string content;
  RequestDeadline deadline(connection_->silence_limit());
  std::optional<std::string> error;
  while (!error) {
    std::string body = PathBody(*handle);
    sftp::PutU64(body, content.size());
    sftp::PutU32(body, kReadChunk);
    auto reply = Call(PacketType::kRead, body);
    if (!reply) {
      // A read that breaks off is no shorter file: the caller must know.
      error = reply.error();
    } else if (reply->type == PacketType::kStatus) {
      if (reply->code != sftp::kStatusEof) error = Refusal(*reply);
      break;
    } else if (reply->bytes.size() > kReadChunk) {
      connection_->Lose("the server sent more than was asked for");
      error = connection_->Lost();
    } else {
      content += reply->bytes;
      deadline.Moved(reply->bytes.size());
      if (content.size() > max_bytes) {
        error = "the file is larger than " + std::to_string(max_bytes) + " bytes";
      } else if (deadline.Passed()) {
        error = deadline.PassedText();
      }
    }
  }
  (void)CloseHandle(*handle);
  if (error) return Error{*error};
  return std::optional<std::string>(std::move(content));
}

Status SftpRemote::RemoveFile(const std::string& path) {
  if (auto refused = Refused(path)) return *refused;
  return StatusCall(PacketType::kRemove, PathBody(path));
}

Status SftpRemote::RemoveDir(const std::string& path) {
  if (auto refused = Refused(path)) return *refused;
  return StatusCall(PacketType::kRmdir, PathBody(path));
}

Status SftpRemote::MakeDir(const std::string& path) {
  if (auto refused = Refused(path)) return *refused;
  std::string body = PathBody(path);
  sftp::PutPermissions(body, kNewDirMode);
  auto reply = Call(PacketType::kMkdir, body);
  if (!reply) return Error{reply.error()};
  if (reply->code == sftp::kStatusOk) return Status::Ok();
  // OpenSSH answers a bare failure where mkdir(2) says the path exists:
  // asking tells that case apart.
  if (reply->code == kStatusFailure && StatOf(path, false)) {
    return Error{SftpStatusText(static_cast<int>(kStatusFileExists), "")};
  }
  return Error{Refusal(*reply)};
}

bool SftpRemote::HasDirectory(const std::string& path) {
  auto attributes = StatOf(path, true);
  return attributes && attributes->IsDirectory();
}

Result<std::string> SftpRemote::CreateFile(const std::string& path) {
  if (auto refused = Refused(path)) return *refused;
  std::string body = PathBody(path);
  sftp::PutU32(body, sftp::kOpenRead | sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate);
  sftp::PutPermissions(body, kNewFileMode);
  return Open(PacketType::kOpen, body);
}

// Closing a written file is the server's last word on it, so its failure
// counts: the file may not hold what was sent.
Status SftpRemote::CloseHandle(const std::string& handle) { return StatusCall(PacketType::kClose, PathBody(handle)); }

Status SftpRemote::Finished(WritePipeline& pipeline) {
  if (pipeline.Finish()) return Status::Ok();
  return Error{pipeline.error()};
}

std::optional<UploadFailure> SftpRemote::SendFile(const std::string& remote_path, LocalFile& source) {
  auto handle = CreateFile(remote_path);
  if (!handle) return UploadFailure{UploadFailure::Stage::kCreate, handle.error()};
  WritePipeline pipeline(*connection_, *handle, write_chunk_, write_depth_);
  // Many lanes send at once: a small file needs no larger buffer than itself.
  const std::size_t buffer_size =
      std::clamp<std::size_t>(static_cast<std::size_t>(std::max<long long>(source.size(), 0)) + 1, 1, kLocalReadChunk);
  std::vector<char> buffer(buffer_size);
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
  Status closed = CloseHandle(*handle);
  if (!error && !sent) error = sent.error();
  if (!error && !closed) error = closed.error();
  if (error) return UploadFailure{UploadFailure::Stage::kTransfer, *error};
  return std::nullopt;
}

Status SftpRemote::WriteFile(const std::string& path, std::string_view content) {
  auto handle = CreateFile(path);
  if (!handle) return Error{handle.error()};
  WritePipeline pipeline(*connection_, *handle, write_chunk_, write_depth_);
  pipeline.Write(content.data(), content.size());
  Status written = Finished(pipeline);
  Status closed = CloseHandle(*handle);
  if (!written) return written;
  return closed;
}

Status SftpRemote::Replace(const std::string& from, const std::string& to) {
  if (auto refused = Refused(from)) return *refused;
  if (auto refused = Refused(to)) return *refused;
  if (connection_->SupportsPosixRename()) return PosixRename(from, to);
  // A plain SFTP rename refuses an existing target, so that goes first.
  auto removed = Call(PacketType::kRemove, PathBody(to));
  if (!removed) return Error{removed.error()};
  if (removed->code != sftp::kStatusOk && removed->code != sftp::kStatusNoSuchFile) return Error{Refusal(*removed)};
  std::string body = PathBody(from);
  sftp::PutString(body, to);
  return StatusCall(PacketType::kRename, body);
}

// Replaces the target in one step, as rename(2) does.
Status SftpRemote::PosixRename(const std::string& from, const std::string& to) {
  std::string body;
  sftp::PutString(body, "posix-rename@openssh.com");
  sftp::PutString(body, from);
  sftp::PutString(body, to);
  return StatusCall(PacketType::kExtended, body);
}

Status SftpRemote::Close() {
  if (!connection_) return Status::Ok();
  // The last lane out ends the connection.
  connection_.reset();
  return Status::Ok();
}

}  // namespace quill::sync
