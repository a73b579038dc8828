/*
 * Reads a regular file in bounded chunks, held to the stamp it had when opened. Open takes the
 * FILE and stamp from the platform layer, and Read counts remaining_ down from the opened size.
 * End is reached once the count hits zero or the file runs short, and it compares the current
 * stamp with the opened one. Rewind resets the position and the count for a retry. The move
 * operations hand over the FILE, so only one object closes it.
 */
#include "local/local_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "local/platform.h"

namespace quill {

Result<LocalFile> LocalFile::Open(const std::string& path) {
  Result<platform::ReadableFile> opened = platform::OpenForReading(platform::PathFromText(path));
  if (!opened) return Error{opened.error(), FailureKind::kLocal};
  return LocalFile(opened->file, path, opened->stamp);
}

LocalFile::LocalFile(std::FILE* file, std::string path, platform::FileStamp opened)
    : file_(file), path_(std::move(path)), opened_(opened), remaining_(opened.size) {}

LocalFile::LocalFile(LocalFile&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      path_(std::move(other.path_)),
      opened_(other.opened_),
      remaining_(other.remaining_),
      read_observer_(std::move(other.read_observer_)) {}

LocalFile& LocalFile::operator=(LocalFile&& other) noexcept {
  if (this != &other) {
    if (file_ != nullptr) std::fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
    path_ = std::move(other.path_);
    opened_ = other.opened_;
    remaining_ = other.remaining_;
    read_observer_ = std::move(other.read_observer_);
  }
  return *this;
}

LocalFile::~LocalFile() {
  if (file_ != nullptr) std::fclose(file_);
}

Result<std::size_t> LocalFile::Read(char* buffer, std::size_t size) {
  // Once the opened size is used up, nothing more is read even if the file grew; End decides
  // whether this is success.
  if (remaining_ <= 0) return End();
  // For example, 10 bytes left and a 64-byte buffer ask fread for 10 bytes.
  const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::int64_t>(remaining_, static_cast<std::int64_t>(size)));
  std::size_t got = std::fread(buffer, 1, wanted, file_);
  if (got == 0) {
    // ferror tells a failed read apart from an end that came early.
    if (std::ferror(file_)) return Error{"read " + path_ + ": " + std::strerror(errno), FailureKind::kLocal};
    return End();  // shorter than when opened
  }
  remaining_ -= static_cast<std::int64_t>(got);
  if (read_observer_) read_observer_(got);
  return got;
}

Status LocalFile::Rewind() {
  // Flags left from the last pass would end the next pass's first read at once.
  std::clearerr(file_);
  if (std::fseek(file_, 0, SEEK_SET) != 0)
    return Error{"seek " + path_ + ": " + std::strerror(errno), FailureKind::kLocal};
  remaining_ = opened_.size;
  return Status::Ok();
}

Result<std::size_t> LocalFile::End() {
  Result<platform::FileStamp> now = platform::StampOf(file_);
  if (!now) return Error{"read " + path_ + ": " + now.error(), FailureKind::kLocal};
  // A changed stamp fails, and so do bytes left unread. A file cut from 10 to 3 bytes reaches here
  // with remaining_ above 0.
  if (*now != opened_ || remaining_ > 0) return Error{kChangedWhileSending, FailureKind::kLocal};
  return std::size_t{0};
}

}  // namespace quill
