// Whole synchronisation runs against the loopback test servers: publish a
// release of 2000 small files in 50 directories (and the site's index.html), run again with no change,
// then with 1 % of the files changed. Prints wall time, peak memory and the
// remote requests of each run, and shows that a no-change run lists the
// `archive` and `asset` trees and nothing else of the web root.
//
//   python3 tests/servers/run_with.py --servers sftp -- build/sync_runs
//   python3 tests/servers/run_with.py --servers ftp  -- build/sync_runs
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console/console_report.h"
#include "sync/engine.h"
#include "sync/ftp/ftp_remote.h"
#include "sync/remote.h"
#include "sync/server_log.h"
#include "sync/sftp/sftp_connect.h"

namespace fs = std::filesystem;
using namespace quill;
using namespace quill::sync;

namespace {

constexpr int kDirsPerTree = 25;  // 25 below archive, 25 below asset
constexpr int kFilesPerDir = 40;  // 2000 files
// These are made under web_root/other between the second and third runs, outside the release, so
// the third run can show that a no-change run does not list them.
constexpr int kExtraDirs = 200;   // elsewhere in the web root

// An unset variable and an empty one both read as empty text; Targets relies on this to skip SFTP.
std::string Env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value == nullptr ? "" : value;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each value indexes Counts::requests and kReqNames, so all three must keep the same order; kSize
// is the SizeOf request, not a count, and being last it bounds the loop in Print.
enum Req {
  kMakeTreeStart,
  kFindRootIndex,
  kRead,
  kRemoveFile,
  kRemoveDir,
  kMakeDir,
  kHasDir,
  kSend,
  kWrite,
  kReplace,
  kClose,
  kKindOf,
  kSize
};
const char* const kReqNames[] = {"tree-start", "index", "read",    "rm",    "rmdir", "mkdir", "is-dir",
                                 "send",       "write", "replace", "close", "kind",  "size"};

// Request counts of one run, by interface request; a tree walk counts one
// listing per directory it enters.
struct Counts {
  long requests[std::size(kReqNames)] = {};
  // Directories listed, by ListDirectory or OpenTreeStart, kept apart from requests so the summary
  // can split the two.
  long listings = 0;
  // Listings plus every request slot: 52 listings, 1 index lookup and 2 reads total 55.
  long Total() const {
    long total = listings;
    for (long n : requests) total += n;
    return total;
  }
};

// Counts the requests that reach the server; what it leaves alone goes on
// as it is (ForwardingRemote), a tree start made and listed in one flight too.
class CountingRemote : public ForwardingRemote {
 public:
  // counts is held by reference and must outlive this object; MeasureRun keeps it alive for the
  // whole engine run.
  CountingRemote(std::unique_ptr<Remote> inner, Counts& counts) : ForwardingRemote(std::move(inner)), counts_(counts) {}
  // Count runs first through the comma operator, and the inner remote's result is returned
  // unchanged; each counted override below works the same way.
  bool MakeTreeStart(const std::string& path) override { return Count(kMakeTreeStart), inner().MakeTreeStart(path); }
  // This is counted as a tree-start request and as one listing, so it adds two to Total.
  TreeStart OpenTreeStart(const std::string& start) override {
    Count(kMakeTreeStart);
    ++counts_.listings;
    return inner().OpenTreeStart(start);
  }
  Result<std::uint64_t> SizeOf(const std::string& path) override { return Count(kSize), inner().SizeOf(path); }
  // This is counted only as a listing, with no request slot, so a walk of N directories adds N.
  Listing ListDirectory(const std::string& dir) override {
    ++counts_.listings;
    return inner().ListDirectory(dir);
  }
  std::optional<EntryKind> KindOf(const std::string& path) override { return Count(kKindOf), inner().KindOf(path); }
  bool FindRootIndex(const std::string& path) override { return Count(kFindRootIndex), inner().FindRootIndex(path); }
  Result<std::optional<std::string>> ReadWholeFile(const std::string& path, std::size_t max_bytes) override {
    return Count(kRead), inner().ReadWholeFile(path, max_bytes);
  }
  Status RemoveFile(const std::string& path) override { return Count(kRemoveFile), inner().RemoveFile(path); }
  Status RemoveDir(const std::string& path) override { return Count(kRemoveDir), inner().RemoveDir(path); }
  Status MakeDir(const std::string& path) override { return Count(kMakeDir), inner().MakeDir(path); }
  bool HasDirectory(const std::string& path) override { return Count(kHasDir), inner().HasDirectory(path); }
  std::optional<UploadFailure> SendFile(const std::string& path, LocalFile& source) override {
    return Count(kSend), inner().SendFile(path, source);
  }
  Status WriteFile(const std::string& path, std::string_view content) override {
    return Count(kWrite), inner().WriteFile(path, content);
  }
  Status Replace(const std::string& from, const std::string& to) override {
    return Count(kReplace), inner().Replace(from, to);
  }
  Status Close() override { return Count(kClose), inner().Close(); }

 private:
  void Count(Req req) { ++counts_.requests[req]; }
  Counts& counts_;
};

struct Target {
  std::string name;
  bool ftp = false;
  ConnectParams params;
  std::string web_root;  // ends in "/"
};

// One SFTP target when QUILL_SSH_HOST is set, then one FTP target per blank-separated name in
// QUILL_FTP_SERVERS, each read from its own set of variables.
std::vector<Target> Targets() {
  std::vector<Target> targets;
  // Each process publishes below its own pid-named subdirectory, so separate benchmark runs do not
  // share a web root.
  const std::string tag = "bench-" + std::to_string(getpid()) + "/";
  if (!Env("QUILL_SSH_HOST").empty()) {
    Target t;
    t.name = "sftp (OpenSSH)";
    t.params.host = Env("QUILL_SSH_HOST");
    t.params.port = std::stoll(Env("QUILL_SSH_PORT"));
    t.params.username = Env("QUILL_SSH_USER");
    t.params.password = ReadText(Env("QUILL_SSH_PASSWORD_FILE"));
    t.params.profile_file = "bench.json";
    t.params.known_hosts = Env("QUILL_SSH_KNOWN_HOSTS");
    t.web_root = Env("QUILL_SSH_HOME") + "/" + tag;
    targets.push_back(t);
  }
  std::istringstream names(Env("QUILL_FTP_SERVERS"));
  for (std::string name; names >> name;) {
    std::string key = "QUILL_FTP_";
    // The prefix is the name upper-cased (abc reads QUILL_FTP_ABC_HOST); the unsigned char cast
    // keeps toupper defined for bytes above 127.
    for (char c : name) key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    key += "_";
    Target t;
    t.name = "ftp (" + name + ")";
    t.ftp = true;
    t.params.host = Env(key + "HOST");
    t.params.port = std::stoll(Env(key + "PORT"));
    t.params.username = Env(key + "USER");
    t.params.password = ReadText(Env(key + "PASSWORD_FILE"));
    t.params.profile_file = "bench.json";
    std::string root = Env(key + "REMOTE_ROOT");
    // This ensures one separator before the tag: /srv gives /srv/bench-123/, and an empty root
    // gives /bench-123/.
    if (root.empty() || root.back() != '/') root += "/";
    t.web_root = root + tag;
    targets.push_back(t);
  }
  return targets;
}

Connection Connect(const Target& target) { return target.ftp ? ConnectFtp(target.params) : ConnectSftp(target.params); }

// Folds each byte in by xor then multiply over 64 bits, and prints the result as 16 zero-padded
// lower-case hex digits plus the terminating null.
std::string Fingerprint(const std::string& content) {
  std::uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : content) hash = (hash ^ c) * 1099511628211ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, hash);
  return text;
}

// A synthetic release on disk; Change() rewrites every n-th file.
class SyntheticRelease {
 public:
  // Directories run d100 to d124 in each tree and files page100 to page139 in each directory;
  // index.html goes last in files_, which Change relies on.
  explicit SyntheticRelease(const fs::path& root) : root_(root) {
    fs::create_directories(root_ / "archive");
    for (const char* tree : {"archive", "asset"}) {
      for (int d = 0; d < kDirsPerTree; ++d) {
        const std::string dir = std::string(tree) + "/d" + std::to_string(100 + d);
        fs::create_directories(root_ / dir);
        dirs_.push_back(dir);
        for (int f = 0; f < kFilesPerDir; ++f) files_.push_back(dir + "/page" + std::to_string(100 + f) + ".html");
      }
    }
    files_.push_back("index.html");
    for (const std::string& file : files_) Write(file, 0);
    WriteLog();
  }

  // Rewrites files 0, every, 2*every and so on at version 1, stopping before the last entry. With
  // 2001 files and every at 100 that is indices 0 to 1900, so 20 files, and it returns 20.
  int Change(int every) {
    int changed = 0;
    // The pages below the trees, not the site's index.
    for (std::size_t i = 0; i + 1 < files_.size(); i += every, ++changed) Write(files_[i], 1);
    WriteLog();
    return changed;
  }

  // Returned by value, so inputs taken after Change carry the new log; the log goes in both parsed
  // and as its bytes.
  RunInputs Inputs(const std::string& web_root) const {
    RunInputs in;
    in.profile_file = "bench.json";
    in.profile.local_release_path = root_.string();
    in.profile.remote_directory = web_root;
    in.local_log = log_;
    in.log_bytes = log_bytes_;
    return in;
  }

  std::size_t file_count() const { return files_.size(); }

 private:
  // The content names the file and its version, so every file differs and a new version changes
  // the bytes.
  void Write(const std::string& file, int version) {
    std::string content = "<html><body>" + file + " version " + std::to_string(version) + "</body></html>\n";
    content.append(160, 'x');
    std::ofstream(root_ / file, std::ios::binary | std::ios::trunc) << content;
    digests_[file] = Fingerprint(content);
  }

  // Entries in order: the two tree roots, then each tree directory with an empty digest, then
  // every file with its digest, 2 + 50 + 2001 = 2053 in all.
  void WriteLog() {
    log_ = {{"archive", ""}, {"asset", ""}};
    for (const std::string& dir : dirs_) log_.push_back({dir, ""});
    for (const std::string& file : files_) log_.push_back({file, digests_[file]});
    log_bytes_ = "[\n";
    for (std::size_t i = 0; i < log_.size(); ++i) {
      log_bytes_ += "  {\"path\": \"" + log_[i].path + "\", \"md5f\": \"" + log_[i].md5 + "\"}";
      log_bytes_ += i + 1 < log_.size() ? ",\n" : "\n";
    }
    log_bytes_ += "]\n";
    std::ofstream(root_ / "archive" / "logrelease.json", std::ios::binary | std::ios::trunc) << log_bytes_;
  }

  fs::path root_;
  std::vector<std::string> dirs_;
  std::vector<std::string> files_;
  std::map<std::string, std::string> digests_;
  // The parsed form and the JSON text of the same log, kept in step by WriteLog.
  ReleaseLog log_;
  std::string log_bytes_;
};

struct Measured {
  double seconds = 0;
  double peak_mb = 0;
  Counts counts;
};

// One whole run in a child process, so that its peak memory is its own.
Measured MeasureRun(const Target& target, const RunInputs& inputs) {
  // The child sends its Counts back through this pipe, since its memory is gone once it exits.
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  // Flushed before fork so the child does not inherit buffered output and write it a second time.
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The run's screen goes nowhere.
    (void)std::freopen("/dev/null", "w", stdout);
    Counts counts;
    Engine engine(inputs, DecodeServerLog);
    screen::ConsoleReport report;
    (void)engine.Run(
        [&] {
          // Each connection the engine asks for is wrapped, so every remote request lands in
          // counts; a failed connection, with no remote, passes through unwrapped.
          Connection connection = Connect(target);
          if (connection.remote) {
            connection.remote = std::make_unique<CountingRemote>(std::move(connection.remote), counts);
          }
          return connection;
        },
        report);
    (void)!write(fds[1], &counts, sizeof counts);
    // _exit ends the child without running exit handlers or flushing stdio buffers copied from the
    // parent.
    _exit(0);
  }
  // Closing the write end here lets read see end of file if the child dies before writing, which
  // leaves counts at zero.
  close(fds[1]);
  Measured measured;
  (void)!read(fds[0], &measured.counts, sizeof measured.counts);
  close(fds[0]);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  measured.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // ru_maxrss is in kilobytes on Linux, so 204800 gives 200.0 MB.
  measured.peak_mb = usage.ru_maxrss / 1024.0;
  return measured;
}

void Print(const Target& target, const char* phase, const Measured& m) {
  std::printf("%-16s %-24s wall %7.3f s  peak %6.1f MB  requests %5ld (listings %ld;", target.name.c_str(), phase,
              m.seconds, m.peak_mb, m.counts.Total(), m.counts.listings);
  // Covers all 13 kinds up to kSize and names only those with a count, e.g. " read 3".
  for (int r = 0; r <= kSize; ++r) {
    if (m.counts.requests[r] > 0) std::printf(" %s %ld", kReqNames[r], m.counts.requests[r]);
  }
  std::printf(")\n");
}

void Bench(const Target& target) {
  {
    // The web root is made in a connection of its own, closed before any measured run starts.
    Connection connection = Connect(target);
    if (!connection.remote) {
      std::printf("%s: cannot connect: %s\n", target.name.c_str(), connection.failure->error.c_str());
      return;
    }
    Status made = connection.remote->MakeDir(target.web_root.substr(0, target.web_root.size() - 1));
    (void)connection.remote->Close();
    if (!made.ok()) {
      std::printf("%s: cannot make the web root: %s\n", target.name.c_str(), made.error().c_str());
      return;
    }
  }
  const fs::path local = fs::temp_directory_path() / ("quill-bench-" + std::to_string(getpid()));
  fs::remove_all(local);
  SyntheticRelease release(local / "release");

  Print(target, "publish 2000 + index", MeasureRun(target, release.Inputs(target.web_root)));
  // This run uses the same inputs as the first, with nothing changed locally; it is kept for the
  // summary line.
  Measured unchanged = MeasureRun(target, release.Inputs(target.web_root));
  Print(target, "no change", unchanged);

  {
    Connection connection = Connect(target);
    const std::string other = target.web_root + "other";
    (void)connection.remote->MakeDir(other);
    for (int d = 0; d < kExtraDirs; ++d) (void)connection.remote->MakeDir(other + "/o" + std::to_string(d));
    (void)connection.remote->Close();
  }
  // If the extra directories are not listed, this total equals the one before.
  Measured unchanged_more = MeasureRun(target, release.Inputs(target.web_root));
  Print(target, "no change, +200 dirs", unchanged_more);

  // Every hundredth page is rewritten: 20 of the 2000, the 1 % in the label.
  const int changed = release.Change(100);
  char phase[64];
  std::snprintf(phase, sizeof phase, "%d files changed (1 %%)", changed);
  Print(target, phase, MeasureRun(target, release.Inputs(target.web_root)));

  // archive and asset themselves plus 25 directories in each: 2 + 50 = 52.
  const long tree_dirs = 2 + 2 * kDirsPerTree;
  std::printf(
      "%-16s no-change requests: %ld = %ld listings (the %ld dirs of archive and asset) + %ld; "
      "with %d more dirs elsewhere: %ld\n\n",
      target.name.c_str(), unchanged.counts.Total(), unchanged.counts.listings, tree_dirs,
      unchanged.counts.Total() - unchanged.counts.listings, kExtraDirs, unchanged_more.counts.Total());
  fs::remove_all(local);
}

}  // namespace

// Each configured server is benched in turn; with none configured, the program prints how to start
// them and fails.
int main() {
  std::vector<Target> targets = Targets();
  if (targets.empty()) {
    std::fprintf(stderr, "no servers: run under tests/servers/run_with.py --servers sftp|ftp\n");
    return 1;
  }
  for (const Target& target : targets) Bench(target);
  return 0;
}
