// Prints how fast a release log is read and a release tree is sized: a
// synthetic log of many entries through the JSON reader and the path check,
// and DirSizeMB over a synthetic tree of small files.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "local/files.h"
#include "profile/json_reader.h"
#include "profile/log_path_safety.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds elapsed from since until now.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Builds a JSON array in which every hundred file entries are preceded by a directory entry with
// an empty md5f: 250 files give 3 directory entries and 250 file entries.
std::string SyntheticLog(int files) {
  std::string log = "[";
  for (int i = 0; i < files; ++i) {
    if (i % 100 == 0) log += "\n\t{\"path\": \"asset/dir" + std::to_string(i / 100) + "\", \"md5f\": \"\"},";
    log += "\n\t{\"path\": \"asset/dir" + std::to_string(i / 100) + "/file" + std::to_string(i) +
           ".html\", \"md5f\": \"0123456789abcdef0123456789abcdef\"},";
  }
  // Each entry ends with a comma, so the last one is replaced by a newline before the array is
  // closed.
  log.back() = '\n';
  return log + "]";
}

}  // namespace

int main() {
  // Three log sizes, each ten times the last, so the growth in read time can be compared.
  for (int files : {10000, 100000, 1000000}) {
    std::string log = SyntheticLog(files);
    Clock::time_point start = Clock::now();
    quill::Result<quill::ReleaseLog> entries = quill::ParseReleaseLog(log);
    double parse = Seconds(start);
    start = Clock::now();
    // Counts as a failure both a log that does not parse and a check that reports a path.
    bool safe = entries.ok() && !quill::UnsafeLogPath(*entries).has_value();
    double check = Seconds(start);
    std::printf("release log: %8d entries, %7.1f MB: read %7.3f s (%6.1f MB/s), path check %6.3f s%s\n",
                entries.ok() ? static_cast<int>(entries->size()) : -1, log.size() / 1e6, parse,
                log.size() / 1e6 / parse, check, safe ? "" : " (FAILED)");
  }

  namespace fs = std::filesystem;
  fs::path root = fs::temp_directory_path() / ("quill-bench-tree-" + std::to_string(::getpid()));
  // 200 directories of 100 files of 1000 bytes: 20,000 files and 20 MB in all.
  constexpr int kDirs = 200, kFilesPerDir = 100;
  for (int d = 0; d < kDirs; ++d) {
    fs::create_directories(root / ("d" + std::to_string(d)));
    for (int f = 0; f < kFilesPerDir; ++f) {
      std::ofstream(root / ("d" + std::to_string(d)) / ("f" + std::to_string(f))) << std::string(1000, 'x');
    }
  }
  Clock::time_point start = Clock::now();
  // Only DirSizeMB is timed, not the building of the tree.
  std::string size = quill::local::DirSizeMB(root);
  std::printf("DirSizeMB: %d files in %d directories: %.3f s, size text \"%s\"\n", kDirs * kFilesPerDir, kDirs,
              Seconds(start), size.c_str());
  fs::remove_all(root);
  return 0;
}
