// A local file opened for reading, read in chunks so that memory stays flat
// whatever the file's size.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "base/result.h"

namespace quill {

class LocalFile {
 public:
  // Opens path for reading. The error text names the path and the reason.
  static Result<LocalFile> Open(const std::string& path);

  LocalFile(LocalFile&& other) noexcept;
  LocalFile& operator=(LocalFile&& other) noexcept;
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;
  ~LocalFile();

  // Reads up to size bytes; 0 at the end of the file.
  Result<std::size_t> Read(char* buffer, std::size_t size);

  // Size in bytes as the file system reports it when opened (-1 if unknown).
  long long size() const { return size_; }
  const std::string& path() const { return path_; }

 private:
  LocalFile(std::FILE* file, std::string path, long long size);

  std::FILE* file_ = nullptr;
  std::string path_;
  long long size_ = -1;
};

}  // namespace quill
