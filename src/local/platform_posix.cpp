// The platform layer on Linux and other POSIX systems.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <openssl/ssl.h>

#include "local/platform.h"

namespace quill::platform {

namespace fs = std::filesystem;

namespace {

// Reads errno, so it must run right after the failing call and before anything else that may
// change errno; that is why CreatePrivateFile and OpenForReading take the code before calling
// close.
std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

}  // namespace

// With SIGPIPE ignored, a write to a closed pipe or socket fails with EPIPE instead of ending the
// process.
void PrepareConsole() { std::signal(SIGPIPE, SIG_IGN); }

namespace {

// Every value other than kStandard goes to stderr.
std::FILE* StreamOf(OutputStream stream) { return stream == OutputStream::kStandard ? stdout : stderr; }

}  // namespace

void WriteOutput(OutputStream stream, std::string_view text) {
  if (!text.empty()) (void)std::fwrite(text.data(), 1, text.size(), StreamOf(stream));
}

void FlushOutput(OutputStream stream) { (void)std::fflush(StreamOf(stream)); }

bool ReadLine(std::FILE* in, std::string& line) { return ReadLineBytes(in, line); }

// Echo is turned off, but ECHONL still shows the newline, so line_end_unseen stays false. If the
// input is not a terminal, or its settings cannot be read or changed, the line is read with echo
// as it was.
bool ReadLineUnseen(std::FILE* in, std::string& line, bool& line_end_unseen) {
  line_end_unseen = false;
  const int fd = fileno(in);
  termios saved{};
  bool quiet = false;
  if (isatty(fd) && tcgetattr(fd, &saved) == 0) {
    termios unseen = saved;
    unseen.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    unseen.c_lflag |= ECHONL;  // the Enter is still shown
    quiet = tcsetattr(fd, TCSAFLUSH, &unseen) == 0;
  }
  const bool read = ReadLine(in, line);
  // Restored only when it was changed. TCSAFLUSH also drops any input typed but not yet read.
  if (quiet) tcsetattr(fd, TCSAFLUSH, &saved);
  return read;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  // Skips argv[0]. With argc of 0 both ends are argv, so the result is empty.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
}

std::optional<std::size_t> TerminalWidth() {
  // nullopt means stdout is not a terminal; a terminal whose size is unknown or reports zero
  // columns counts as 80 wide.
  if (!isatty(STDOUT_FILENO)) return std::nullopt;
  struct winsize size {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

char PathSeparator() { return '/'; }

Result<fs::path> ExecutablePath() {
  std::error_code ec;
  // Where /proc is absent or unreadable, this returns an error naming the link.
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{ErrorText("readlink", "/proc/self/exe", ec)};
  return path;
}

std::string UserKnownHostsPath() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when there is no fixed limit, and then 16384 bytes are used. A buffer that is
  // still too small makes getpwuid_r fail, and the result is the empty string, as for a user
  // without a home.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return "";
  }
  std::string home = found->pw_dir;
  // back() is safe because an empty home was refused above. "/home/u" becomes
  // "/home/u/.ssh/known_hosts", while "/" stays "/" and gives "/.ssh/known_hosts".
  if (home.back() != '/') home += '/';
  return home + ".ssh/known_hosts";
}

std::optional<std::string> EnvironmentVariable(std::string_view name) {
  // A name that fails IsVariableName reads as unset.
  if (!IsVariableName(name)) return std::nullopt;
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string_view> SshAgentVariable() { return "SSH_AUTH_SOCK"; }

// The bytes are kept as they are, with no conversion of encoding.
fs::path PathFromText(std::string_view text) { return fs::path(std::string(text)); }

PathState StatusOf(const fs::path& path) {
  // stat follows links, so a dangling link is kMissing. Only ENOENT counts as missing; EACCES,
  // ENOTDIR and the like give kUnknown.
  if (IsMalformed(path)) return PathState::kUnknown;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return PathState::kExists;
  return errno == ENOENT ? PathState::kMissing : PathState::kUnknown;
}

Result<EntryInfo> LinkStatus(const fs::path& path) {
  // lstat does not follow a link, so a link to a directory reports is_directory false and the
  // link's own size.
  if (IsMalformed(path)) return Error{ErrorText("lstat", path, std::make_error_code(std::errc::invalid_argument))};
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Error{ErrorText("lstat", path, LastError())};
  EntryInfo info;
  info.is_directory = S_ISDIR(st.st_mode);
  info.size = static_cast<std::int64_t>(st.st_size);
  return info;
}

bool ListNames(const fs::path& dir, std::vector<fs::path>& names) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // Appends bare file names without clearing names first, in the directory's own order. On an
  // error it stops and returns false, and the names found so far stay in the vector.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) names.push_back(it->path().filename());
  return !ec;
}

Status MakePrivateDirectory(const fs::path& path) {
  if (IsMalformed(path)) return Error{ErrorText("mkdir", path, std::make_error_code(std::errc::invalid_argument))};
  // Missing parents get the default mode; only the last component gets 0700. An existing last
  // component fails with EEXIST.
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return Error{ErrorText("mkdir", path.parent_path(), ec)};
  }
  if (::mkdir(path.c_str(), 0700) != 0) return Error{ErrorText("mkdir", path, LastError())};
  return Status::Ok();
}

Status RenameOver(const fs::path& from, const fs::path& to) {
  if (IsMalformed(from) || IsMalformed(to)) {
    return Error{ErrorText("rename", to, std::make_error_code(std::errc::invalid_argument))};
  }
  // rename replaces an existing target. Errors name the target.
  if (::rename(from.c_str(), to.c_str()) != 0) return Error{ErrorText("rename", to, LastError())};
  return Status::Ok();
}

Status CreatePrivateFile(const fs::path& path, std::string_view bytes) {
  if (IsMalformed(path)) return Error{ErrorText("open", path, std::make_error_code(std::errc::invalid_argument))};
  // O_EXCL refuses any existing name, a link included; O_NOFOLLOW says so twice.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error{ErrorText("open", path, LastError())};
  // Empty bytes still create an empty file. The mode 0600 is also reduced by the umask.
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is retried. A write that returns zero counts as io_error so that the
    // loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::error_code ec = n < 0 ? LastError() : std::make_error_code(std::errc::io_error);
      ::close(fd);
      return Error{ErrorText("write", path, ec)};
    }
    done += static_cast<std::size_t>(n);
  }
  // close can report a write error that was delayed, so its result is checked.
  if (::close(fd) != 0) return Error{ErrorText("close", path, LastError())};
  return Status::Ok();
}

namespace {

std::string OpenFailure(const fs::path& path, std::error_code ec) { return ErrorText("open", path, ec); }

const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "of an unknown kind";
}

FileStamp StampOf(const struct stat& st) {
  // Nanoseconds since the epoch: tv_sec 2 with tv_nsec 5 gives 2000000005.
  return FileStamp{static_cast<std::int64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::string NotRegular(const fs::path& path, mode_t mode) {
  return "open " + PathText(path) + ": not a regular file but " + KindOf(mode);
}

}  // namespace

Result<ReadableFile> OpenForReading(const fs::path& path) {
  if (IsMalformed(path)) return Error{OpenFailure(path, std::make_error_code(std::errc::invalid_argument))};
  // Asked before opening, since opening a device may itself do something.
  struct stat st {};
  // stat follows links, so the checks here apply to a link's target.
  if (::stat(path.c_str(), &st) != 0) return Error{OpenFailure(path, LastError())};
  if (S_ISDIR(st.st_mode)) return Error{OpenFailure(path, std::make_error_code(std::errc::is_a_directory))};
  if (!S_ISREG(st.st_mode)) return Error{NotRegular(path, st.st_mode)};
  // Non-blocking, in case the path became a FIFO since: opening one would
  // wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Error{OpenFailure(path, LastError())};
  // The descriptor is checked again, because the path may now name something other than what stat
  // saw.
  if (::fstat(fd, &st) != 0) {
    const std::error_code ec = LastError();
    ::close(fd);
    return Error{OpenFailure(path, ec)};
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error{NotRegular(path, st.st_mode)};
  }
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // On success the FILE owns fd; on failure fd is closed here. The caller must fclose the file.
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    const std::error_code ec = LastError();
    ::close(fd);
    return Error{OpenFailure(path, ec)};
  }
  return ReadableFile{file, StampOf(st)};
}

Result<FileStamp> StampOf(std::FILE* file) {
  struct stat st {};
  // The error holds only the system message, with no path.
  if (::fstat(::fileno(file), &st) != 0) return Error{LastError().message()};
  return StampOf(st);
}

Result<fs::path> MakeTempDirectory(std::string_view prefix) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) return Error{ErrorText("tempdir", "", ec)};
  // mkdtemp replaces the six X's in place, which needs the writable buffer of pattern, and creates
  // the directory with mode 0700.
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return Error{ErrorText("mkdtemp", pattern, LastError())};
  return fs::path(pattern);
}

// False here, and ProtectSecret and UnprotectSecret always return an error.
bool CanProtectSecrets() { return false; }

Result<std::string> ProtectSecret(std::string_view) {
  return Error{"passwords are protected only by the Windows program"};
}

Result<std::string> UnprotectSecret(std::string_view) {
  return Error{"a protected password can be read only by the Windows program"};
}

void ShutDownSocket(SocketHandle socket) { ::shutdown(static_cast<int>(socket), SHUT_RDWR); }

void CloseSocket(SocketHandle socket) { ::close(static_cast<int>(socket)); }

Result<SocketHandle> DuplicateSocket(SocketHandle socket) {
  // The copy is the lowest free descriptor with close-on-exec set. It refers to the same socket,
  // so each of the two must be closed on its own.
  const int copy = ::fcntl(static_cast<int>(socket), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return Error{"dup: " + LastError().message()};
  return static_cast<SocketHandle>(copy);
}

bool WaitReadable(SocketHandle socket, std::chrono::milliseconds timeout) {
  pollfd watched{static_cast<int>(socket), POLLIN, 0};
  // A timeout (0) and an error (-1) both give false. Hang-up or error conditions also count as
  // ready, so the next read shows them.
  return ::poll(&watched, 1, static_cast<int>(timeout.count())) > 0;
}

void AcknowledgeEverySegment(SocketHandle socket) {
#ifdef TCP_QUICKACK
  // Where TCP_QUICKACK is not defined nothing is done, and a failing setsockopt is ignored.
  int on = 1;
  (void)setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#else
  (void)socket;
#endif
}

Status LoadSystemTrustStore(ssl_ctx_st* context) {
  if (SSL_CTX_set_default_verify_paths(context) != 1) return Error{"cannot load the system's trusted certificates"};
  return Status::Ok();
}

}  // namespace quill::platform
