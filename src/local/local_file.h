// A local file opened for reading, read in chunks so that memory stays flat
// whatever the file's size. Only regular files open. What is read is the file
// as it was when opened: no more bytes than its size then, and a file that
// changed meanwhile (size or modification time) fails at its end, so that a
// transfer never passes off a mix of two versions as the file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "base/result.h"
#include "local/platform.h"

namespace quill {

// The error text of a file that changed while it was read.
inline constexpr const char* kChangedWhileSending = "changed while sending";

class LocalFile {
 public:
  // Opens path for reading. The error text names the path and the reason.
  static Result<LocalFile> Open(const std::string& path);

  LocalFile(LocalFile&& other) noexcept;
  LocalFile& operator=(LocalFile&& other) noexcept;
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;
  ~LocalFile();

  // Reads up to size bytes; 0 at the end of the file as it was opened, once
  // the file is known to be unchanged.
  Result<std::size_t> Read(char* buffer, std::size_t size);

  // Back to the first byte, for a transfer that is tried again.
  Status Rewind();

  // Size in bytes when opened.
  long long size() const { return static_cast<long long>(opened_.size); }

  // Called with the size of every read that returned bytes: how far a
  // transfer has come, for a progress display.
  void set_read_observer(std::function<void(std::size_t)> observer) { read_observer_ = std::move(observer); }

 private:
  LocalFile(std::FILE* file, std::string path, platform::FileStamp opened);
  // Ends the file: fine when it still looks as it did when opened.
  Result<std::size_t> End();

  std::FILE* file_ = nullptr;
  std::string path_;
  platform::FileStamp opened_;
  std::int64_t remaining_ = 0;
  std::function<void(std::size_t)> read_observer_;
};

}  // namespace quill
