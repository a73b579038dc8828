// Uploads one 256 MiB file and 2000 files of 4 KiB to the test sshd, through
// the SFTP transport and through OpenSSH's `sftp -b`, and prints wall time,
// MB/s and peak memory of both, and their ratios. Each upload runs in a
// process of its own, so that its peak memory is its own. The two tools take
// turns, several rounds (--rounds N, 3 by default), and the best and the median
// round are shown, so that a busy machine hurts both alike. With --sweep it
// also times the large upload for several write sizes and pipeline depths.
//
// Run through bench/sftp_bench.sh, which starts the server (QUILL_SSH_*).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "local/local_file.h"
#include "local/platform.h"
#include "measured_process.h"
#include "sync/sftp/sftp_connect.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quill::sync::ConnectParams;
using quill::sync::SftpOptions;

// 256 MiB for the large upload and 2000 files of 4 KiB each, shared by the parent and the child.
constexpr long long kBigBytes = 256LL * 1024 * 1024;
constexpr int kSmallFiles = 2000;
constexpr std::size_t kSmallBytes = 4 * 1024;

// Exits with status 2 when a variable is unset, so a run outside the script stops before any work;
// an empty value is accepted.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    std::fprintf(stderr, "%s is not set: run bench/sftp_bench.sh\n", name);
    std::exit(2);
  }
  return value;
}

// The password is the file's raw bytes; both the password and the known-hosts file come from the
// script's environment.
ConnectParams ServerParams() {
  ConnectParams params;
  params.host = Env("QUILL_SSH_HOST");
  params.port = std::atoll(Env("QUILL_SSH_PORT").c_str());
  params.username = Env("QUILL_SSH_USER");
  std::ifstream in(Env("QUILL_SSH_PASSWORD_FILE"));
  params.password.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  params.profile_file = "bench.json";
  params.known_hosts = Env("QUILL_SSH_KNOWN_HOSTS");
  return params;
}

// Fills 64 KiB blocks with fresh 64-bit random words and trims the last piece: 4096 bytes are one
// piece of 4096. A seed gives the same bytes every time, so all small files, which share seed 2,
// have the same content.
void WriteRandomFile(const fs::path& path, long long size, unsigned seed) {
  std::mt19937_64 generator(seed);
  std::vector<std::uint64_t> block(64 * 1024 / sizeof(std::uint64_t));
  std::ofstream out(path, std::ios::binary);
  for (long long left = size; left > 0;) {
    for (auto& word : block) word = generator();
    const long long piece = std::min<long long>(left, static_cast<long long>(block.size() * sizeof(block[0])));
    out.write(reinterpret_cast<const char*>(block.data()), piece);
    left -= piece;
  }
}

// f0.html to f1999.html in one fixed order, which the batch file, the child and the final check
// all rely on.
std::vector<std::string> SmallNames() {
  std::vector<std::string> names;
  for (int i = 0; i < kSmallFiles; ++i) names.push_back("f" + std::to_string(i) + ".html");
  return names;
}

// The child side: one upload through the transport. Exit status 0 on success.
int UploadWithTransport(const std::string& what, const fs::path& local, const std::string& remote,
                        const SftpOptions& options) {
  auto connection = quill::sync::ConnectSftp(ServerParams(), options);
  if (!connection.remote) {
    std::fprintf(stderr, "connect: %s\n", connection.failure->error.c_str());
    return 1;
  }
  auto& server = *connection.remote;
  // Returns false when the local file will not open, with no message, or when the send fails.
  auto send = [&](const fs::path& from, const std::string& to) {
    auto source = quill::LocalFile::Open(from.string());
    if (!source) return false;
    auto failure = server.SendFile(to, *source);
    if (failure) std::fprintf(stderr, "%s: %s\n", to.c_str(), failure->error.c_str());
    return !failure;
  };
  bool ok = true;
  if (what == "big") {
    ok = send(local, remote);
  } else {
    // The directory must be made first; because ok && send stops at the first false, no file is
    // sent after a failure.
    ok = server.MakeDir(remote).ok();
    for (const auto& name : SmallNames()) ok = ok && send(local / name, remote + "/" + name);
  }
  (void)server.Close();
  return ok ? 0 : 1;
}

using Run = bench::ProcessRun;

// Sends the child's stdout to /dev/null so sftp's progress output does not mix with the table;
// stderr stays visible.
Run RunProcess(const std::vector<std::string>& argv) { return bench::RunMeasured(argv, /*quiet_stdout=*/true); }

// sshpass supplies the password from the file; BatchMode=no is needed because sftp -b otherwise
// turns on batch mode, which disables password prompts, and PubkeyAuthentication=no makes sure the
// password is used.
std::vector<std::string> SftpCommand(const fs::path& batch) {
  return {"sshpass",
          "-f",
          Env("QUILL_SSH_PASSWORD_FILE"),
          "sftp",
          "-q",
          "-o",
          "BatchMode=no",
          "-o",
          "PubkeyAuthentication=no",
          "-o",
          "UserKnownHostsFile=" + Env("QUILL_SSH_KNOWN_HOSTS"),
          "-P",
          Env("QUILL_SSH_PORT"),
          "-b",
          batch.string(),
          Env("QUILL_SSH_USER") + "@" + Env("QUILL_SSH_HOST")};
}

// Compares sizes only, not contents.
bool SameSize(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::file_size(a, ec) == fs::file_size(b, ec) && !ec;
}

// The best (shortest) and the median of several rounds; the highest peak.
struct Rounds {
  std::vector<Run> runs;

  // Expects at least one run, since it starts from front().
  double Best() const {
    double best = runs.front().seconds;
    for (const auto& run : runs) best = std::min(best, run.seconds);
    return best;
  }
  // Upper middle for an even count, like the other median.
  double Median() const {
    std::vector<double> times;
    for (const auto& run : runs) times.push_back(run.seconds);
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  }
  long PeakKib() const {
    long peak = 0;
    for (const auto& run : runs) peak = std::max(peak, run.peak_kib);
    return peak;
  }
  // True only when every run succeeded and there was at least one.
  bool Ok() const {
    for (const auto& run : runs) {
      if (!run.ok) return false;
    }
    return !runs.empty();
  }
};

void PrintRow(const char* label, const char* tool, const Rounds& rounds, double megabytes) {
  std::printf("%-14s %-16s best %7.2f s %8.1f MB/s   median %7.2f s %8.1f MB/s   peak %6.1f MiB%s\n", label, tool,
              rounds.Best(), megabytes / rounds.Best(), rounds.Median(), megabytes / rounds.Median(),
              rounds.PeakKib() / 1024.0, rounds.Ok() ? "" : "   FAILED");
}

// The time ratio is theirs over ours, so above 1 means the transport was faster; the memory ratio
// is ours over theirs, so below 1 means it used less.
void Compare(const char* label, const Rounds& ours, const Rounds& theirs, double megabytes) {
  PrintRow(label, "quillMarten", ours, megabytes);
  PrintRow(label, "sftp -b", theirs, megabytes);
  std::printf(
      "%-14s %-16s time: sftp -b / quillMarten = %.2f (best), %.2f (median); memory: quillMarten / sftp -b = %.2f\n\n",
      label, "ratio", theirs.Best() / ours.Best(), theirs.Median() / ours.Median(),
      static_cast<double>(ours.PeakKib()) / static_cast<double>(theirs.PeakKib()));
}

// Takes the value after the first match; atoi turns a non-number into 0, and the absence of the
// flag gives fallback.
int Option(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  }
  return fallback;
}

bool Flag(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Child mode: --upload big|small LOCAL REMOTE CHUNK DEPTH
  if (argc == 7 && std::strcmp(argv[1], "--upload") == 0) {
    SftpOptions options;
    // Write size and pipeline depth are given in base 10 by the parent's transport lambda.
    options.write_chunk = std::strtoull(argv[5], nullptr, 10);
    options.write_depth = std::strtoull(argv[6], nullptr, 10);
    return UploadWithTransport(argv[2], argv[3], argv[4], options);
  }
  const bool sweep = Flag(argc, argv, "--sweep");
  // --big-only leaves out the 2000 small files (slow through a delaying proxy).
  const bool small_too = !Flag(argc, argv, "--big-only");
  // At least one round, even for --rounds 0 or a value that is not a number.
  const int rounds = std::max(1, Option(argc, argv, "--rounds", 3));
  // The server account's home directory on this machine; remote relative paths land there, so
  // uploads are checked and removed through it.
  const fs::path home = Env("QUILL_SSH_HOME");
  // This executable, run again in child mode for each transport upload.
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  const quill::Result<fs::path> made = quill::platform::MakeTempDirectory("quill-sftp-bench-");
  if (!made) return 2;
  const fs::path local = *made;
  WriteRandomFile(local / "big.bin", kBigBytes, 1);
  fs::create_directories(local / "small");
  for (const auto& name : SmallNames()) WriteRandomFile(local / "small" / name, kSmallBytes, 2);
  {
    // sftp's put targets are relative, so they land in the account's home directory, where
    // SameSize and clean_remote look.
    std::ofstream big_batch(local / "big.batch");
    big_batch << "put " << (local / "big.bin").string() << " sftp-big.bin\n";
    std::ofstream small_batch(local / "small.batch");
    small_batch << "mkdir sftp-small\n";
    for (const auto& name : SmallNames()) {
      small_batch << "put " << (local / "small" / name).string() << " sftp-small/" << name << "\n";
    }
  }
  auto transport = [&](const char* what, const fs::path& from, const std::string& to, std::size_t chunk,
                       std::size_t depth) {
    return RunProcess({self, "--upload", what, from.string(), to, std::to_string(chunk), std::to_string(depth)});
  };
  // Deletes everything either tool writes in the home directory.
  auto clean_remote = [&] {
    for (const char* name : {"quill-big.bin", "sftp-big.bin", "sweep.bin", "quill-small", "sftp-small"}) {
      fs::remove_all(home / name);
    }
  };
  // MB here means 10^6 bytes: 256 MiB is about 268.4 MB.
  const double big_mb = kBigBytes / 1e6;
  const double small_mb = kSmallFiles * kSmallBytes / 1e6;

  std::printf("SFTP upload to OpenSSH sshd on 127.0.0.1; %d rounds, the tools taking turns\n", rounds);
  std::printf("(MB = 10^6 bytes; each time includes connecting and logging in)\n\n");
  if (sweep) {
    // Four write sizes by four depths gives 16 settings, each timed for every round.
    for (std::size_t chunk : {32u * 1024, 64u * 1024, 128u * 1024, 255u * 1024}) {
      for (std::size_t depth : {1u, 4u, 16u, 64u}) {
        Rounds sweep_rounds;
        for (int round = 0; round < rounds; ++round) {
          sweep_rounds.runs.push_back(transport("big", local / "big.bin", (home / "sweep.bin").string(), chunk, depth));
        }
        char label[64];
        std::snprintf(label, sizeof label, "%zu KiB x %zu", chunk / 1024, depth);
        PrintRow("sweep 256 MiB", label, sweep_rounds, big_mb);
      }
    }
    std::printf("\n");
  }
  // The main comparison uses the transport's own defaults.
  const auto chunk = quill::sync::kWriteChunk;
  const auto depth = quill::sync::kWriteDepth;
  Rounds ours_big, theirs_big, ours_small, theirs_small;
  for (int round = 0; round < rounds; ++round) {
    // Cleaning at the start of each round makes every upload create new files.
    clean_remote();
    Run ours = transport("big", local / "big.bin", (home / "quill-big.bin").string(), chunk, depth);
    // A run counts as ok only if the child exited with 0 and the remote copy has the local file's
    // size.
    ours.ok = ours.ok && SameSize(home / "quill-big.bin", local / "big.bin");
    ours_big.runs.push_back(ours);
    Run theirs = RunProcess(SftpCommand(local / "big.batch"));
    theirs.ok = theirs.ok && SameSize(home / "sftp-big.bin", local / "big.bin");
    theirs_big.runs.push_back(theirs);

    // --big-only skips the small files and leaves their Rounds empty.
    if (!small_too) continue;
    ours = transport("small", local / "small", (home / "quill-small").string(), chunk, depth);
    // The last file is checked: the child stops at its first failed file and sftp -b stops at its
    // first failed command, so a right-sized f1999.html means every earlier put went through.
    ours.ok = ours.ok && SameSize(home / "quill-small/f1999.html", local / "small/f1999.html");
    ours_small.runs.push_back(ours);
    theirs = RunProcess(SftpCommand(local / "small.batch"));
    theirs.ok = theirs.ok && SameSize(home / "sftp-small/f1999.html", local / "small/f1999.html");
    theirs_small.runs.push_back(theirs);
  }
  Compare("1 x 256 MiB", ours_big, theirs_big, big_mb);
  if (small_too) Compare("2000 x 4 KiB", ours_small, theirs_small, small_mb);

  // Removes the local files and then whatever is left on the server.
  fs::remove_all(local);
  clean_remote();
  // Small uploads count only when they ran; the exit status is 0 only if every round of every tool
  // succeeded.
  const bool small_ok = !small_too || (ours_small.Ok() && theirs_small.Ok());
  return ours_big.Ok() && theirs_big.Ok() && small_ok ? 0 : 1;
}
