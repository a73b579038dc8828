// Helpers shared by the unit and integration tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.h"
#include "sync/remote.h"

namespace quill::testing {

// Removes path and everything below it, also what a test left without
// rights (a directory nobody may list or write).
void RemoveWholeTree(const std::filesystem::path& path);

// A fresh directory below the system's temporary directory, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes a file below the directory (parents made) and returns its path.
  std::filesystem::path Write(const std::string& relative, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// A whole remote file, read without a size bound: an error "not opened" (not
// found) when the server says there is none, the read's own error otherwise.
Result<std::string> ReadAll(sync::Remote& remote, const std::string& path);

// A file of the given size (parents made) that takes no room on disk.
void WriteSizedFile(const std::filesystem::path& path, std::uintmax_t size);

}  // namespace quill::testing
