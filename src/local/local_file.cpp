#include "local/local_file.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <utility>

namespace quill {

namespace {
std::string ErrnoText(const char* op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + std::strerror(err);
}
}  // namespace

Result<LocalFile> LocalFile::Open(const std::string& path) {
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return Error{ErrnoText("open", path, errno)};
  struct stat st {};
  if (fstat(fileno(file), &st) != 0) {
    int err = errno;
    std::fclose(file);
    return Error{ErrnoText("open", path, err)};
  }
  if (S_ISDIR(st.st_mode)) {
    std::fclose(file);
    return Error{ErrnoText("open", path, EISDIR)};
  }
  return LocalFile(file, path, static_cast<long long>(st.st_size));
}

LocalFile::LocalFile(std::FILE* file, std::string path, long long size)
    : file_(file), path_(std::move(path)), size_(size) {}

LocalFile::LocalFile(LocalFile&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), path_(std::move(other.path_)), size_(other.size_) {}

LocalFile& LocalFile::operator=(LocalFile&& other) noexcept {
  if (this != &other) {
    if (file_ != nullptr) std::fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
    path_ = std::move(other.path_);
    size_ = other.size_;
  }
  return *this;
}

LocalFile::~LocalFile() {
  if (file_ != nullptr) std::fclose(file_);
}

Result<std::size_t> LocalFile::Read(char* buffer, std::size_t size) {
  std::size_t got = std::fread(buffer, 1, size, file_);
  if (got == 0 && std::ferror(file_)) return Error{ErrnoText("read", path_, errno)};
  return got;
}

}  // namespace quill
