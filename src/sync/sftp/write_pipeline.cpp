/*
 * Write cuts data into chunks of at most chunk_ bytes and sends each as an SFTP write at the
 * running offset, queuing its id and size. Once depth_ writes are unanswered, it awaits the oldest
 * before sending more. Finish drains the queue. A write the server refuses sets failed_, but later
 * replies are still read. A broken reply, or a passed deadline, sets lost_ as well.
 */
#include "sync/sftp/write_pipeline.h"

#include <algorithm>

#include "sync/sftp/sftp_error.h"

namespace quill::sync {

WritePipeline::WritePipeline(SftpConnection& connection, std::string_view handle, std::size_t chunk, std::size_t depth)
    : connection_(connection),
      chunk_(chunk),
      depth_(std::max<std::size_t>(depth, 1)),
      deadline_(connection.silence_limit()) {
  sftp::PutString(request_prefix_, handle);
}

bool WritePipeline::Write(const char* data, std::size_t size) {
  while (size > 0 && !failed_) {
    // For example, 70000 bytes with a chunk of 32768 go as 32768, 32768 and 4464.
    const std::size_t piece = std::min(size, chunk_);
    if (pending_.size() >= depth_ && !AwaitOldest()) break;
    if (!SendChunk(data, piece)) break;
    data += piece;
    size -= piece;
  }
  return !failed_;
}

bool WritePipeline::Finish() {
  while (!pending_.empty()) AwaitOldest();
  return !failed_;
}

void WritePipeline::LostWith(const std::string& error) {
  // A loss replaces a refusal's text, but a second loss keeps the first one's text.
  if (!lost_) error_ = error;
  failed_ = lost_ = true;
}

bool WritePipeline::SendChunk(const char* data, std::size_t size) {
  std::string body = request_prefix_;
  sftp::PutU64(body, offset_);
  sftp::PutString(body, std::string_view(data, size));
  auto id = connection_.Send(sftp::PacketType::kWrite, body);
  if (!id) {
    LostWith(id.error());
    return false;
  }
  pending_.emplace_back(*id, size);
  offset_ += size;
  return true;
}

bool WritePipeline::AwaitOldest() {
  const auto [id, size] = pending_.front();
  pending_.pop_front();
  auto reply = connection_.Await(id);
  if (!reply) {
    LostWith(reply.error());
  } else if (reply->code != sftp::kStatusOk && !failed_) {
    failed_ = true;
    error_ = SftpStatusText(static_cast<int>(reply->code), reply->message);
  }
  // Only an answered write counts its bytes as moved for the deadline.
  if (reply) deadline_.Moved(size);
  if (!lost_ && deadline_.Passed()) {
    // The writes still under way would be answered as slowly.
    connection_.LoseToTimeBound(deadline_.PassedText());
    LostWith(*connection_.Lost());
  }
  return !failed_;
}

}  // namespace quill::sync
