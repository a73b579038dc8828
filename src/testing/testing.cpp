/*
 * Test helpers for local files and remotes: TempDir makes a directory through the platform layer
 * and removes it with RemoveWholeTree, which first gives the owner full rights throughout the
 * tree.
 */
#include "testing/testing.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "local/platform.h"

namespace quill::testing {

TempDir::TempDir() {
  Result<std::filesystem::path> made = platform::MakeTempDirectory("quill-test-");
  if (!made) throw std::runtime_error(made.error());
  path_ = *made;
}

void RemoveWholeTree(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Symlinks are skipped so that only entries inside the tree change rights; the error_code
  // overloads keep the destructor from throwing.
  if (!fs::is_symlink(fs::symlink_status(path, ec)))
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!fs::is_symlink(it->symlink_status(ec))) {
      // Rights are added before the iterator descends into this entry, so a locked directory can
      // still be listed.
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path, ec);
}

TempDir::~TempDir() { RemoveWholeTree(path_); }

std::filesystem::path TempDir::Write(const std::string& relative, const std::string& content) const {
  std::filesystem::path file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  return file;
}

Result<std::string> ReadAll(sync::Remote& remote, const std::string& path) {
  // Using max_size as the bound leaves the read effectively unlimited.
  auto read = remote.ReadWholeFile(path, std::string().max_size());
  if (!read) return read.failure();
  if (!read->has_value()) return Error{"not opened", FailureKind::kNotFound};
  return std::move(**read);
}

void WriteSizedFile(const std::filesystem::path& path, std::uintmax_t size) {
  std::filesystem::create_directories(path.parent_path());
  { std::ofstream create(path, std::ios::binary); }
  std::filesystem::resize_file(path, size);
}

}  // namespace quill::testing
