// Stores a synthetic release on the local FTP test servers, through the FTP
// transport and through `lftp mirror -R`, and prints wall time, files/s,
// MB/s, peak memory and the ratio of the two. Run it with bench/ftp_store.sh,
// which starts the servers.
//
//   ftp_store [--files N] [--big-mib M] [--server NAME] [--rounds R]
//   ftp_store --upload SERVER LOCAL_DIR REMOTE_DIR   (one timed upload, used by the above)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "measured_process.h"
#include "sync/ftp/ftp_remote.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One FTP test server as the environment describes it. root is a path on this machine that main
// deletes uploaded trees from, while remote_root is the prefix of the paths sent to the server.
struct Server {
  std::string name, host, port, user, password_file, root, remote_root;
};

// Gives an empty string for an unset variable, so a missing setting shows up as an empty field
// rather than a null pointer.
std::string Env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value == nullptr ? "" : value;
}

// Builds every key from the upper-cased prefix, such as QUILL_FTP_VSFTPD_HOST for the host; name
// itself is kept as given for printing and for the file names of lftp scripts.
Server LoadServer(const std::string& name) {
  std::string key = "QUILL_FTP_" + name + "_";
  // Upper-cases through unsigned char, because std::toupper takes a negative char as undefined;
  // the name "vsftpd" gives the prefix "QUILL_FTP_VSFTPD_".
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::toupper(c); });
  return {name,
          Env(key + "HOST"),
          Env(key + "PORT"),
          Env(key + "USER"),
          Env(key + "PASSWORD_FILE"),
          Env(key + "ROOT"),
          Env(key + "REMOTE_ROOT")};
}

// Returns the file's bytes unchanged, a trailing newline included; a file that cannot be opened
// yields an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Adds a slash only where one is missing: "/srv" with "x" and "/srv/" with "x" both give "/srv/x",
// and an empty root gives just "x".
std::string RemoteJoin(const std::string& root, const std::string& relative) {
  return root.empty() || root.back() == '/' ? root + relative : root + "/" + relative;
}

// The timed part: directories first, then files, each in byte order, over
// one session, as a run sends a release.
int Upload(const std::string& server_name, const std::string& local_dir, const std::string& remote_dir) {
  // The settings are read again here because this runs in the child process started with --upload,
  // not in the process that loaded them in main.
  Server server = LoadServer(server_name);
  quill::sync::ConnectParams params;
  params.host = server.host;
  // atoll gives 0 for a port that is empty or not a number.
  params.port = std::atoll(server.port.c_str());
  params.username = server.user;
  params.password = ReadFile(server.password_file);
  params.profile_file = "bench.json";
  auto connection = quill::sync::ConnectFtp(params);
  // Without a remote the connection holds a failure; the child exits with 1 before sending
  // anything.
  if (!connection.remote) {
    std::fprintf(stderr, "connect: %s\n", connection.failure->error.c_str());
    return 1;
  }
  std::vector<std::string> dirs, files;
  // Walks the whole local tree and keeps paths relative to local_dir with forward slashes, split
  // into directories and files.
  for (const auto& entry : fs::recursive_directory_iterator(local_dir)) {
    std::string relative = fs::relative(entry.path(), local_dir).generic_string();
    (entry.is_directory() ? dirs : files).push_back(relative);
  }
  // In byte order a parent such as "d1" sorts before "d1/x", so each MKD of a parent comes before
  // its children.
  std::sort(dirs.begin(), dirs.end());
  std::sort(files.begin(), files.end());
  const std::string top = RemoteJoin(server.remote_root, remote_dir);
  int failures = 0;
  // A failed MKD of the top directory is counted but the upload goes on, so the later failures
  // show how far it got.
  if (auto made = connection.remote->MakeDir(top); !made) {
    std::fprintf(stderr, "MKD %s: %s\n", top.c_str(), made.error().c_str());
    ++failures;
  }
  for (const auto& dir : dirs) {
    if (auto made = connection.remote->MakeDir(top + "/" + dir); !made) {
      std::fprintf(stderr, "MKD %s: %s\n", dir.c_str(), made.error().c_str());
      ++failures;
    }
  }
  for (const auto& file : files) {
    auto local = quill::LocalFile::Open((fs::path(local_dir) / file).string());
    // A local file that will not open is counted and skipped; the rest are still sent.
    if (!local) {
      std::fprintf(stderr, "%s\n", local.error().c_str());
      ++failures;
      continue;
    }
    // SendFile returns a failure only when the store went wrong.
    if (auto failure = connection.remote->SendFile(top + "/" + file, *local)) {
      std::fprintf(stderr, "STOR %s: %s\n", file.c_str(), failure->error.c_str());
      ++failures;
    }
  }
  if (auto closed = connection.remote->Close(); !closed) {
    std::fprintf(stderr, "QUIT: %s\n", closed.error().c_str());
    ++failures;
  }
  // A non-zero exit makes RunMeasured in the parent report the run as not ok.
  return failures == 0 ? 0 : 1;
}

using Measure = bench::ProcessRun;

// Leaves the child's stdout open, so the output of lftp and of the child appears between the rows.
Measure Run(const std::vector<std::string>& argv) { return bench::RunMeasured(argv); }

// lftp reads the password from a script file of mode 0600, never from its
// command line.
std::string LftpScript(const fs::path& dir, const Server& server, const std::string& local, const std::string& remote) {
  // One script per server in the work directory, overwritten each time it is needed.
  fs::path script = dir / ("lftp-" + server.name + ".lftp");
  {
    std::ofstream out(script, std::ios::trunc);
    // The mode is narrowed right after the file is created and before the password is written into
    // it.
    fs::permissions(script, fs::perms::owner_read | fs::perms::owner_write);
    // TLS is off, retries and timeout are bounded, and cmd:fail-exit makes lftp exit non-zero on a
    // failed command, which RunMeasured then reports as a failure.
    out << "set ftp:ssl-allow no\nset net:max-retries 1\nset net:timeout 30\nset cmd:fail-exit yes\n"
        << "open -u " << server.user << "," << ReadFile(server.password_file) << " ftp://" << server.host << ":"
        << server.port << "\n"
        << "mirror -R " << local << " " << RemoteJoin(server.remote_root, remote) << "\n";
  }
  return script.string();
}

// Puts 100 files in each directory d0, d1 and so on: count 250 gives d0 and d1 with 100 each and
// d2 with 50. The fixed seed makes every run write the same bytes, and each file gets fresh random
// content.
void MakeSmallFiles(const fs::path& dir, int count) {
  std::mt19937 gen(42);
  std::string content(4096, '\0');
  for (int i = 0; i < count; ++i) {
    fs::path sub = dir / ("d" + std::to_string(i / 100));
    fs::create_directories(sub);
    for (char& c : content) c = static_cast<char>(gen());
    std::ofstream(sub / ("f" + std::to_string(i) + ".bin"), std::ios::binary).write(content.data(), content.size());
  }
}

// Writes one random 1 MiB block mib times, with its first byte set to the block index (mod 256) so
// that neighbouring blocks differ; mib 0 leaves an empty file.
void MakeBigFile(const fs::path& dir, long mib) {
  fs::create_directories(dir);
  std::mt19937 gen(7);
  std::string block(1 << 20, '\0');
  for (char& c : block) c = static_cast<char>(gen());
  std::ofstream out(dir / "big.bin", std::ios::binary);
  for (long i = 0; i < mib; ++i) {
    block[0] = static_cast<char>(i);
    out.write(block.data(), block.size());
  }
}

void PrintRow(const std::string& server, const std::string& data, const std::string& client, const Measure& m,
              double files, double bytes) {
  // Rates come from wall seconds, with MB as 10^6 bytes; peak KiB is shown in MiB, and FAILED is
  // appended when the child did not exit with 0.
  std::printf("%-10s %-16s %-6s %8.2f s %10.1f files/s %9.1f MB/s %8.1f MiB peak%s\n", server.c_str(), data.c_str(),
              client.c_str(), m.seconds, files / m.seconds, bytes / 1e6 / m.seconds,
              static_cast<double>(m.peak_kib) / 1024.0, m.ok ? "" : "  FAILED");
}

// For an even count it averages the two middle values: {1, 3, 5, 7} gives 4.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Child mode needs exactly three arguments after --upload.
  if (argc == 5 && std::string(argv[1]) == "--upload") return Upload(argv[2], argv[3], argv[4]);
  int files = 2000;
  long big_mib = 256;
  int rounds = 1;
  std::string only;
  // Reads flags in pairs; unknown flags are ignored, as is a last flag with no value after it.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--files") files = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--big-mib") big_mib = std::atol(argv[i + 1]);
    if (std::string(argv[i]) == "--server") only = argv[i + 1];
    if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  // --server names one server; otherwise QUILL_FTP_SERVERS gives a list of names separated by
  // whitespace.
  std::istringstream names(only.empty() ? Env("QUILL_FTP_SERVERS") : only);
  std::vector<std::string> servers{std::istream_iterator<std::string>(names), std::istream_iterator<std::string>()};
  if (servers.empty()) {
    std::fprintf(stderr, "no FTP servers: run through bench/ftp_store.sh\n");
    return 2;
  }
  // The process id in the name keeps two benchmark runs from sharing a work directory.
  fs::path work = fs::temp_directory_path() / ("quill-bench-" + std::to_string(getpid()));
  fs::create_directories(work);
  // Owner-only, since the lftp scripts written here hold passwords.
  fs::permissions(work, fs::perms::owner_all);
  const fs::path small = work / "small", big = work / "big";
  MakeSmallFiles(small, files);
  MakeBigFile(big, big_mib);
  // The benchmark's own executable, run again in --upload mode so that each upload is measured as
  // a process of its own.
  const std::string self = fs::canonical("/proc/self/exe").string();

  // (files + 99) / 100 rounds up: 2000 files give 20 directories and 250 give 3.
  std::printf("%d files of 4 KiB in %d directories; one file of %ld MiB\n\n", files, (files + 99) / 100, big_mib);
  // Each data set with its file and byte counts as doubles for the rates; the big set counts as 1
  // file of big_mib * 1048576 bytes.
  struct Data {
    std::string label;
    fs::path dir;
    double files, bytes;
  } data_sets[] = {{std::to_string(files) + " x 4 KiB", small, static_cast<double>(files), files * 4096.0},
                   {std::to_string(big_mib) + " MiB", big, 1, big_mib * 1048576.0}};
  // Wall times per server and data set: lftp's, then ours.
  std::map<std::string, std::pair<std::vector<double>, std::vector<double>>> medians;
  for (int round = 0; round < rounds; ++round) {
    for (const auto& name : servers) {
      Server server = LoadServer(name);
      for (const auto& data : data_sets) {
        // Skips a set made empty by --files 0 or --big-mib 0, which would otherwise print zero
        // rates.
        if (data.files == 0 || data.bytes == 0) continue;
        // "small" or "big", giving the remote directories lftp-small, ours-small and so on.
        const std::string tag = data.dir.filename().string();
        // lftp first, so that neither side gains from a cache the other warmed.
        Measure lftp = Run({"lftp", "-f", LftpScript(work, server, data.dir.string(), "lftp-" + tag)});
        Measure ours = Run({self, "--upload", name, data.dir.string(), "ours-" + tag});
        // The key is the server, then a tab, then the label, so the map prints by server; the tab
        // is where the key is split at the end.
        auto& times = medians[name + "\t" + data.label];
        times.first.push_back(lftp.seconds);
        times.second.push_back(ours.seconds);
        PrintRow(name, data.label, "lftp", lftp, data.files, data.bytes);
        PrintRow(name, data.label, "quill", ours, data.files, data.bytes);
        std::printf("%-10s %-16s ratio lftp/quill wall time: %.2f\n\n", name.c_str(), data.label.c_str(),
                    lftp.seconds / ours.seconds);
        // Flushes each result as soon as it is printed, even when stdout is a pipe and the
        // remaining uploads take long.
        std::fflush(stdout);
        std::error_code ignored;
        // Deletes both uploaded trees through the server's local root, so that the next round
        // stores into empty directories; errors are ignored.
        fs::remove_all(fs::path(server.root) / ("lftp-" + tag), ignored);
        fs::remove_all(fs::path(server.root) / ("ours-" + tag), ignored);
      }
    }
  }
  // A median is printed only when there is more than one round per key.
  if (rounds > 1) {
    std::printf("median of %d rounds (wall time, lftp / quill, ratio)\n", rounds);
    for (auto& [key, times] : medians) {
      auto tab = key.find('\t');
      double lftp = Median(times.first), ours = Median(times.second);
      std::printf("%-10s %-16s %8.2f s %8.2f s %6.2f\n", key.substr(0, tab).c_str(), key.substr(tab + 1).c_str(), lftp,
                  ours, lftp / ours);
    }
  }
  fs::remove_all(work);
  return 0;
}
