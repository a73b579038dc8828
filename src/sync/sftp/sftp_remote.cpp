#include "sync/sftp/sftp_remote.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/md5.h"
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

// A status reply that refuses a request, as an error of its kind.
Error Refusal(const sftp::Reply& reply) {
  if (reply.code == sftp::kStatusOk) return Error{"the server answered with no result", FailureKind::kProtocol};
  const int code = static_cast<int>(reply.code);
  return Error{SftpStatusText(code, reply.message), KindOfStatus(code)};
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
  if (!connection_) return Error{"the connection is closed", FailureKind::kConnectionLost};
  if (auto lost = connection_->Lost()) return Error{*lost, FailureKind::kConnectionLost};
  // A NUL byte ends a path for most servers: the text before it would name
  // another path.
  if (path.find('\0') != std::string::npos) return Error{"the path holds a NUL byte", FailureKind::kOutOfBounds};
  return std::nullopt;
}

std::string SftpRemote::PathBody(std::string_view path) {
  std::string body;
  sftp::PutString(body, path);
  return body;
}

Result<sftp::Reply> SftpRemote::Call(PacketType type, std::string_view body) {
  if (!connection_) return Error{"the connection is closed", FailureKind::kConnectionLost};
  auto reply = connection_->Request(type, body);
  if (!reply) return Broken(reply.error());
  return reply;
}

Error SftpRemote::Broken(std::string text) const {
  // A request with no answer is one the connection could not carry.
  const bool lost = !connection_ || connection_->Lost();
  return Error{std::move(text), lost ? FailureKind::kConnectionLost : FailureKind::kProtocol};
}

Status SftpRemote::StatusCall(PacketType type, std::string_view body) { return StatusOf(Call(type, body)); }

Status SftpRemote::StatusOf(Result<sftp::Reply> reply) const {
  if (!reply) return reply.failure();
  if (reply->type != PacketType::kStatus) return Error{"the server answered with no status", FailureKind::kProtocol};
  // The connection lets only a status answer these requests.
  if (reply->code != sftp::kStatusOk) return Refusal(*reply);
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
  // Only a directory that is not there holds nothing; any other failure is
  // reported, kind and all.
  if (!listing) {
    if (listing.IsNotFound()) return std::optional<std::vector<RemoteEntry>>();
    return listing.failure();
  }
  return std::optional<std::vector<RemoteEntry>>(std::move(*listing));
}

Result<std::string> SftpRemote::Open(PacketType type, std::string_view body) {
  auto reply = Call(type, body);
  if (!reply) return reply.failure();
  if (reply->type != PacketType::kHandle) return Refusal(*reply);
  return std::move(reply->bytes);
}

Result<std::vector<RemoteEntry>> SftpRemote::ListDir(const std::string& dir, std::optional<Error>& beyond) {
  if (auto refused = Refused(dir)) return *refused;
  auto handle = Open(PacketType::kOpendir, PathBody(dir));
  if (!handle) return handle.failure();
  const std::string handle_body = PathBody(*handle);
  std::vector<RemoteEntry> entries;
  RequestDeadline deadline(connection_->silence_limit());
  std::size_t listed_bytes = 0;
  std::size_t listed_entries = 0;
  std::optional<Error> error;
  while (!error && !beyond) {
    auto reply = Call(PacketType::kReaddir, handle_body);
    if (!reply) {
      error = reply.failure();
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
        beyond = Error{"the listing holds more than " + std::to_string(kMaxListingEntries) + " entries",
                       FailureKind::kOutOfBounds};
      } else if (listed_bytes > kMaxListingBytes) {
        beyond = Error{"the listing is larger than " + std::to_string(kMaxListingBytes) + " bytes",
                       FailureKind::kOutOfBounds};
      }
      if (beyond) break;
      if (!IsPlainName(name.name)) continue;
      const sftp::Attributes& attributes = name.attributes;
      entries.push_back(RemoteEntry{JoinPath(dir, name.name),
                                    attributes.IsDirectory() ? EntryKind::kDirectory : EntryKind::kFile,
                                    attributes.IsRegularFile() ? attributes.size : std::nullopt});
    }
    if (!beyond && deadline.Passed()) beyond = Error{deadline.PassedText(), FailureKind::kOutOfBounds};
  }
  (void)CloseHandle(*handle);
  if (beyond) return *beyond;
  if (error) return *error;
  return entries;
}

Result<std::optional<std::string>> SftpRemote::ReadWholeFile(const std::string& path, std::size_t max_bytes) {
  std::string content;
  auto read = ReadInto(path, max_bytes, [&content](std::string_view bytes) { content += bytes; });
  if (!read) return read.failure();
  if (!*read) return std::optional<std::string>();
  return std::optional<std::string>(std::move(content));
}

Result<bool> SftpRemote::ReadInto(const std::string& path, std::size_t max_bytes,
                                  const std::function<void(std::string_view)>& sink) {
  if (auto refused = Refused(path)) return *refused;
  std::string open_body = PathBody(path);
  sftp::PutU32(open_body, sftp::kOpenRead);
  sftp::PutU32(open_body, 0);  // no attributes
  auto handle = Open(PacketType::kOpen, open_body);
  // Only the server's word that the file is not there means there is none.
  if (handle.IsNotFound()) return false;
  if (!handle) return handle.failure();
  std::uint64_t offset = 0;
  RequestDeadline deadline(connection_->silence_limit());
  std::optional<Error> error;
  while (!error) {
    std::string body = PathBody(*handle);
    sftp::PutU64(body, offset);
    sftp::PutU32(body, kReadChunk);
    auto reply = Call(PacketType::kRead, body);
    if (!reply) {
      // A read that breaks off is no shorter file: the caller must know.
      error = reply.failure();
    } else if (reply->type == PacketType::kStatus) {
      if (reply->code != sftp::kStatusEof) error = Refusal(*reply);
      break;
    } else if (reply->bytes.size() > kReadChunk) {
      connection_->Lose("the server sent more than was asked for");
      error = Error{connection_->Lost().value_or(""), FailureKind::kProtocol};
    } else {
      offset += reply->bytes.size();
      deadline.Moved(reply->bytes.size());
      if (offset > max_bytes) {
        error = Error{"the file is larger than " + std::to_string(max_bytes) + " bytes", FailureKind::kOutOfBounds};
      } else if (deadline.Passed()) {
        error = Error{deadline.PassedText(), FailureKind::kOutOfBounds};
      } else {
        sink(reply->bytes);
      }
    }
  }
  (void)CloseHandle(*handle);
  if (error) return *error;
  return true;
}

Result<FileDigest> SftpRemote::DigestOf(const std::string& path, std::size_t max_bytes) {
  if (auto refused = Refused(path)) return *refused;
  if (std::optional<std::string_view> extension = connection_->DigestExtension()) {
    auto reply = Call(PacketType::kExtended, sftp::DigestRequest(*extension, path));
    if (!reply) return reply.failure();
    if (reply->type == PacketType::kExtendedReply) {
      if (std::optional<std::string> md5 = sftp::RepliedMd5(*extension, reply->bytes)) {
        return FileDigest{std::move(*md5), *extension == sftp::kMd5HashExtension ? DigestMethod::kSftpMd5Hash
                                                                                 : DigestMethod::kSftpCheckFile};
      }
    } else if (Error refusal = Refusal(*reply); refusal.kind == FailureKind::kNotFound) {
      return refusal;
    }
    // Any other answer is no MD5: the file is read back.
  }
  Md5 md5;
  auto read = ReadInto(path, max_bytes, [&md5](std::string_view bytes) { md5.Update(bytes); });
  if (!read) return read.failure();
  if (!*read) return Error{"no such file", FailureKind::kNotFound};
  return ReadBackDigest(md5);
}

Result<std::uint64_t> SftpRemote::SizeOf(const std::string& path) {
  if (auto refused = Refused(path)) return *refused;
  auto reply = Call(PacketType::kStat, PathBody(path));
  if (!reply) return reply.failure();
  if (reply->type != PacketType::kAttrs) return Refusal(*reply);
  if (reply->attributes.IsDirectory()) return Error{"a directory, not a file", FailureKind::kNotFound};
  if (!reply->attributes.size) return Error{"the server gave no size", FailureKind::kProtocol};
  return *reply->attributes.size;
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
  if (!reply) return reply.failure();
  if (reply->code == sftp::kStatusOk) return Status::Ok();
  // OpenSSH answers a bare failure where mkdir(2) says the path exists:
  // asking tells that case apart.
  if (reply->code == kStatusFailure && StatOf(path, false)) {
    return Error{SftpStatusText(static_cast<int>(kStatusFileExists), ""), FailureKind::kAlreadyExists};
  }
  return Refusal(*reply);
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

Status SftpRemote::CloseHandle(const std::string& handle) { return StatusCall(PacketType::kClose, PathBody(handle)); }

// Closing a written file is the server's last word on it, so its failure
// counts: the file may not hold what was sent. The close goes out behind the
// last write, not after its answer: a server takes the requests on one handle
// in the order sent, so the file is closed once every write is done, and one
// round trip answers both.
Status SftpRemote::FinishAndClose(WritePipeline& pipeline, const std::string& handle) {
  auto close = connection_->Send(PacketType::kClose, PathBody(handle));
  Status written = pipeline.Finish() ? Status::Ok() : Status(Broken(pipeline.error()));
  if (!close) return written ? Status(Broken(close.error())) : written;
  auto reply = connection_->Await(*close);
  Status closed = StatusOf(reply ? std::move(reply) : Result<sftp::Reply>(Broken(reply.error())));
  if (!written) return written;
  return closed;
}

std::optional<UploadFailure> SftpRemote::SendFile(const std::string& remote_path, LocalFile& source) {
  auto handle = CreateFile(remote_path);
  if (!handle) return UploadFailure{UploadFailure::Stage::kCreate, handle.error(), handle.kind()};
  WritePipeline pipeline(*connection_, *handle, write_chunk_, write_depth_);
  // Many lanes send at once: a small file needs no larger buffer than itself.
  const std::size_t buffer_size =
      std::clamp<std::size_t>(static_cast<std::size_t>(std::max<long long>(source.size(), 0)) + 1, 1, kLocalReadChunk);
  std::vector<char> buffer(buffer_size);
  std::optional<Error> error;
  while (true) {
    auto got = source.Read(buffer.data(), buffer.size());
    if (!got) {
      error = Error{OneLine(got.error()), got.kind()};
      break;
    }
    if (*got == 0 || !pipeline.Write(buffer.data(), *got)) break;
  }
  // Every reply still due is read even after a local failure, so that the
  // connection stays in step.
  Status finished = FinishAndClose(pipeline, *handle);
  if (!error && !finished) error = finished.failure();
  if (error) return UploadFailure{UploadFailure::Stage::kTransfer, error->text, error->kind};
  return std::nullopt;
}

Status SftpRemote::WriteFile(const std::string& path, std::string_view content) {
  auto handle = CreateFile(path);
  if (!handle) return handle.failure();
  WritePipeline pipeline(*connection_, *handle, write_chunk_, write_depth_);
  pipeline.Write(content.data(), content.size());
  return FinishAndClose(pipeline, *handle);
}

Status SftpRemote::Replace(const std::string& from, const std::string& to) {
  if (auto refused = Refused(from)) return *refused;
  if (auto refused = Refused(to)) return *refused;
  if (connection_->SupportsPosixRename()) return PosixRename(from, to);
  std::string body = PathBody(from);
  sftp::PutString(body, to);
  auto renamed = Call(PacketType::kRename, body);
  if (!renamed) return renamed.failure();
  if (renamed->code == sftp::kStatusOk) return Status::Ok();
  // A plain SFTP rename refuses an existing target (a bare failure, or "file
  // exists"), some servers before they look for the source. Room is made
  // only for a source that is there: one that is not may have been renamed
  // by a try whose answer the connection lost, and removing the target would
  // remove what that try put in place.
  if (renamed->code != kStatusFailure && renamed->code != kStatusFileExists) return Refusal(*renamed);
  auto source = Call(PacketType::kLstat, PathBody(from));
  if (!source) return source.failure();
  if (source->type != PacketType::kAttrs) return Refusal(*source);
  auto removed = Call(PacketType::kRemove, PathBody(to));
  if (!removed) return removed.failure();
  if (removed->code != sftp::kStatusOk && removed->code != sftp::kStatusNoSuchFile) return Refusal(*removed);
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
