#include "testing/testing.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace quill::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quill-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only directories behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::Write(const std::string& relative, const std::string& content) const {
  std::filesystem::path file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  return file;
}

Result<std::string> ReadAll(sync::Remote& remote, const std::string& path) {
  auto read = remote.ReadWholeFile(path, std::string().max_size());
  if (!read) return Error{read.error()};
  if (!read->has_value()) return Error{"not opened"};
  return std::move(**read);
}

}  // namespace quill::testing
