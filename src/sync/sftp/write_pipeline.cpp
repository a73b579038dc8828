#include "sync/sftp/write_pipeline.h"

#include <algorithm>

#include "sync/sftp/sftp_error.h"

namespace quill::sync {

WritePipeline::WritePipeline(RawSftp& raw, std::string_view handle, std::size_t chunk, std::size_t depth,
                             SilenceWatch& watch, SocketHandle socket)
    : raw_(raw), chunk_(chunk), depth_(std::max<std::size_t>(depth, 1)), watch_(watch), socket_(socket) {
  RawSftp::PutString(request_prefix_, handle);
}

bool WritePipeline::Write(const char* data, std::size_t size) {
  while (size > 0 && !failed_) {
    const std::size_t piece = std::min(size, chunk_);
    if (pending_.size() >= depth_ && !AwaitOneReply()) break;
    if (!SendChunk(data, piece)) break;
    data += piece;
    size -= piece;
  }
  return !failed_;
}

bool WritePipeline::Finish() {
  while (!pending_.empty() && !lost_) AwaitOneReply();
  return !failed_;
}

bool WritePipeline::SendChunk(const char* data, std::size_t size) {
  std::string body = request_prefix_;
  RawSftp::PutU64(body, offset_);
  RawSftp::PutString(body, std::string_view(data, size));
  const std::uint32_t id = raw_.NextId();
  bool sent = false;
  {
    SilenceScope scope(watch_, socket_);
    sent = raw_.Send(kSftpWrite, id, body);
  }
  if (!sent) {
    failed_ = lost_ = true;
    error_ = "the connection failed while sending";
    return false;
  }
  pending_.push_back(id);
  offset_ += size;
  return true;
}

bool WritePipeline::AwaitOneReply() {
  std::optional<SftpStatusReply> reply;
  {
    SilenceScope scope(watch_, socket_);
    reply = raw_.ReadStatus();
  }
  // Servers may answer in any order, but every reply answers a write of ours.
  const auto match = reply ? std::find(pending_.begin(), pending_.end(), reply->id) : pending_.end();
  if (match == pending_.end()) {
    failed_ = lost_ = true;
    error_ =
        reply ? "the server answered a write that was not sent" : "the connection failed while waiting for a reply";
    pending_.clear();
    return false;
  }
  pending_.erase(match);
  if (reply->code != kSftpOk && !failed_) {
    failed_ = true;
    error_ = SftpStatusText(static_cast<int>(reply->code), reply->message);
  }
  return !failed_;
}

}  // namespace quill::sync
