#include "local/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

namespace quill::platform {

namespace fs = std::filesystem;

std::string PathText(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string ErrorText(std::string_view op, const fs::path& path, const std::error_code& ec) {
  std::string text(op);
  text += " ";
  text += PathText(path);
  text += ": ";
  text += ec.message();
  return text;
}

fs::path PathFromText(std::string_view text) {
#ifdef _WIN32
  try {
    return fs::path(std::u8string(text.begin(), text.end()));
  } catch (const std::exception&) {
    // Not UTF-8: the bytes go to the system as they are, which refuses them.
    return fs::path(std::string(text));
  }
#else
  return fs::path(std::string(text));
#endif
}

bool IsMalformed(const fs::path& path) {
  const auto& native = path.native();
  return native.find(fs::path::value_type{0}) != native.npos;
}

PathState StatusOf(const fs::path& path) {
  if (IsMalformed(path)) return PathState::kUnknown;
  std::error_code ec;
  (void)fs::status(path, ec);
  if (!ec) return PathState::kExists;
  if (ec == std::errc::no_such_file_or_directory) return PathState::kMissing;
  return PathState::kUnknown;
}

Result<EntryInfo> LinkStatus(const fs::path& path) {
  if (IsMalformed(path)) return Error{ErrorText("lstat", path, std::make_error_code(std::errc::invalid_argument))};
#ifdef _WIN32
  std::error_code ec;
  fs::file_status status = fs::symlink_status(path, ec);
  if (ec) return Error{ErrorText("lstat", path, ec)};
  EntryInfo info;
  info.is_directory = fs::is_directory(status);
  if (fs::is_regular_file(status)) {
    std::uintmax_t size = fs::file_size(path, ec);
    if (ec) return Error{ErrorText("lstat", path, ec)};
    info.size = static_cast<std::int64_t>(size);
  }
  return info;
#else
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return Error{ErrorText("lstat", path, std::error_code(errno, std::generic_category()))};
  EntryInfo info;
  info.is_directory = S_ISDIR(st.st_mode);
  info.size = static_cast<std::int64_t>(st.st_size);
  return info;
#endif
}

Status MakePrivateDirectory(const fs::path& path) {
  std::error_code ec;
  if (IsMalformed(path)) return Error{ErrorText("mkdir", path, std::make_error_code(std::errc::invalid_argument))};
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return Error{ErrorText("mkdir", path.parent_path(), ec)};
  }
#ifdef _WIN32
  if (!fs::create_directory(path, ec) && !ec) ec = std::make_error_code(std::errc::file_exists);
  if (ec) return Error{ErrorText("mkdir", path, ec)};
#else
  if (::mkdir(path.c_str(), 0700) != 0) {
    return Error{ErrorText("mkdir", path, std::error_code(errno, std::generic_category()))};
  }
#endif
  return Status::Ok();
}

Status WritePrivateFile(const fs::path& path, std::string_view bytes) {
  if (IsMalformed(path)) return Error{ErrorText("open", path, std::make_error_code(std::errc::invalid_argument))};
#ifdef _WIN32
  std::FILE* file = _wfopen(path.c_str(), L"wb");
  if (file == nullptr) return Error{ErrorText("open", path, std::error_code(errno, std::generic_category()))};
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  int err = written ? 0 : errno;
  if (std::fclose(file) != 0 && written) {
    written = false;
    err = errno;
  }
  if (!written) return Error{ErrorText("write", path, std::error_code(err, std::generic_category()))};
  return Status::Ok();
#else
  // Only a new file: never one that is there already, and never through a
  // link (O_EXCL refuses any link, a dangling one too), so that a planted
  // link can neither redirect a password nor overwrite another file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error{ErrorText("open", path, std::error_code(errno, std::generic_category()))};
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      return Error{ErrorText("write", path, std::error_code(err, std::generic_category()))};
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return Error{ErrorText("close", path, std::error_code(errno, std::generic_category()))};
  return Status::Ok();
#endif
}

namespace {

std::string OpenFailure(const fs::path& path, int err) {
  return ErrorText("open", path, std::error_code(err, std::generic_category()));
}

}  // namespace

#ifdef _WIN32

Result<ReadableFile> OpenForReading(const fs::path& path) {
  if (IsMalformed(path)) return Error{OpenFailure(path, EINVAL)};
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec) return Error{ErrorText("open", path, ec)};
  if (fs::is_directory(status)) return Error{OpenFailure(path, EISDIR)};
  if (!fs::is_regular_file(status)) return Error{"open " + PathText(path) + ": not a regular file"};
  std::FILE* file = _wfopen(path.c_str(), L"rb");
  if (file == nullptr) return Error{OpenFailure(path, errno)};
  Result<FileStamp> stamp = StampOf(file);
  if (!stamp) {
    std::fclose(file);
    return Error{"open " + PathText(path) + ": " + stamp.error()};
  }
  return ReadableFile{file, *stamp};
}

Result<FileStamp> StampOf(std::FILE* file) {
  struct _stat64 st {};
  if (_fstat64(_fileno(file), &st) != 0) return Error{std::generic_category().message(errno)};
  return FileStamp{static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtime) * 1000000000};
}

#else

namespace {

const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "of an unknown kind";
}

FileStamp StampOf(const struct stat& st) {
  return FileStamp{static_cast<std::int64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::string NotRegular(const fs::path& path, mode_t mode) {
  return "open " + PathText(path) + ": not a regular file but " + KindOf(mode);
}

}  // namespace

Result<ReadableFile> OpenForReading(const fs::path& path) {
  if (IsMalformed(path)) return Error{OpenFailure(path, EINVAL)};
  // Asked before opening, since opening a device may itself do something.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Error{OpenFailure(path, errno)};
  if (S_ISDIR(st.st_mode)) return Error{OpenFailure(path, EISDIR)};
  if (!S_ISREG(st.st_mode)) return Error{NotRegular(path, st.st_mode)};
  // Non-blocking, in case the path became a FIFO since: opening one would
  // wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Error{OpenFailure(path, errno)};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return Error{OpenFailure(path, err)};
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error{NotRegular(path, st.st_mode)};
  }
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    const int err = errno;
    ::close(fd);
    return Error{OpenFailure(path, err)};
  }
  return ReadableFile{file, StampOf(st)};
}

Result<FileStamp> StampOf(std::FILE* file) {
  struct stat st {};
  if (::fstat(::fileno(file), &st) != 0) return Error{std::generic_category().message(errno)};
  return StampOf(st);
}

#endif

namespace {

// A name holding "=" or NUL names no variable, though a lookup would match a
// part of it.
bool IsVariableName(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool ReadBytes(std::FILE* in, std::string& line) {
  bool read_any = false;
  for (int c = std::getc(in); c != EOF; c = std::getc(in)) {
    read_any = true;
    line += static_cast<char>(c);
    if (c == '\n') break;
  }
  return read_any;
}

}  // namespace

#ifdef _WIN32

bool ReadLine(std::FILE* in, std::string& line) {
  line.clear();
  HANDLE console = GetStdHandle(STD_INPUT_HANDLE);
  DWORD console_mode = 0;
  if (in != stdin || console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &console_mode)) {
    return ReadBytes(in, line);
  }
  std::wstring typed;
  wchar_t buffer[256];
  for (;;) {
    DWORD got = 0;
    if (!ReadConsoleW(console, buffer, static_cast<DWORD>(std::size(buffer)), &got, nullptr) || got == 0) break;
    typed.append(buffer, got);
    if (typed.back() == L'\n') break;
  }
  // Ctrl+Z alone on a line is the console's end of input.
  if (typed.empty() || typed == L"\x1A\r\n" || typed == L"\x1A") return false;
  int size =
      WideCharToMultiByte(CP_UTF8, 0, typed.data(), static_cast<int>(typed.size()), nullptr, 0, nullptr, nullptr);
  line.resize(static_cast<std::size_t>(size > 0 ? size : 0));
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, typed.data(), static_cast<int>(typed.size()), line.data(), size, nullptr, nullptr);
  }
  return true;
}

void PrepareConsole() {
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stdin), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
}

Result<fs::path> ExecutablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (int attempt = 0; attempt < 8; ++attempt) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return Error{std::system_category().message(static_cast<int>(GetLastError()))};
    }
    if (length < buffer.size()) return fs::path(std::wstring(buffer.data(), length));
    buffer.resize(buffer.size() * 2);
  }
  return Error{"the executable's path is too long"};
}

std::vector<std::string> CommandLineArguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) {
    const int length = static_cast<int>(std::wcslen(wide[i]));
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], length, nullptr, 0, nullptr, nullptr);
    std::string arg(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], length, arg.data(), size, nullptr, nullptr);
    args.push_back(std::move(arg));
  }
  LocalFree(wide);
  return args;
}

std::optional<std::size_t> TerminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return std::nullopt;
  const int width = info.srWindow.Right - info.srWindow.Left + 1;
  return static_cast<std::size_t>(width > 0 ? width : 80);
}

std::optional<std::string> EnvironmentVariable(std::string_view name) {
  // The wide interface: the narrow one gives the system's code page, not UTF-8.
  int wide_size =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), static_cast<int>(name.size()), nullptr, 0);
  if (!IsVariableName(name) || wide_size <= 0) return std::nullopt;
  std::wstring wide_name(static_cast<std::size_t>(wide_size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), static_cast<int>(name.size()), wide_name.data(),
                      wide_size);
  const wchar_t* value = _wgetenv(wide_name.c_str());
  if (value == nullptr) return std::nullopt;
  const int length = static_cast<int>(std::wcslen(value));
  int size = WideCharToMultiByte(CP_UTF8, 0, value, length, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, value, length, text.data(), size, nullptr, nullptr);
  return text;
}

#else

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
}

std::optional<std::size_t> TerminalWidth() {
  if (!isatty(STDOUT_FILENO)) return std::nullopt;
  struct winsize size {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

std::optional<std::string> EnvironmentVariable(std::string_view name) {
  if (!IsVariableName(name)) return std::nullopt;
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool ReadLine(std::FILE* in, std::string& line) {
  line.clear();
  return ReadBytes(in, line);
}

void PrepareConsole() { std::signal(SIGPIPE, SIG_IGN); }

Result<fs::path> ExecutablePath() {
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{ErrorText("readlink", "/proc/self/exe", ec)};
  return path;
}

#endif

}  // namespace quill::platform
