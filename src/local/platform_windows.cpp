// The platform layer on Windows. Every path reaches the system as UTF-16
// through the wide (W) functions, in its long form (\\?\) when it is longer
// than the classic 260-character limit.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <windows.h>
// After winsock2.h, which it builds on:
#include <mstcpip.h>
// After windows.h:
#include <fcntl.h>
#include <io.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>
#include <wincrypt.h>
// After wincrypt.h, whose names OpenSSL's headers take back.
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <random>
#include <vector>

#include "local/platform.h"

namespace quill::platform {

namespace fs = std::filesystem;

namespace {

// Win32 error codes as the errno values that carry the same meaning, so that
// error texts read as they do on Linux.
std::error_code FromWin32(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return std::make_error_code(std::errc::file_exists);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return std::make_error_code(std::errc::permission_denied);
    case ERROR_DIRECTORY:
      return std::make_error_code(std::errc::not_a_directory);
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return std::make_error_code(std::errc::invalid_argument);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return std::make_error_code(std::errc::no_space_on_device);
    case ERROR_WRITE_PROTECT:
      return std::make_error_code(std::errc::read_only_file_system);
    default:
      return std::error_code(static_cast<int>(error), std::system_category());
  }
}

std::error_code LastError() { return FromWin32(GetLastError()); }

// The form of path that the wide functions take whatever its length: an
// absolute path longer than MAX_PATH gets the \\?\ (or \\?\UNC\) prefix,
// which also turns off the system's own clean-up of "/", "." and "..", so the
// path is cleaned here first.
std::wstring SystemPath(const fs::path& path) {
  std::wstring text = path.native();
  constexpr std::size_t kRoom = 12;  // CreateDirectoryW's limit is MAX_PATH - 12
  if (text.size() + kRoom < MAX_PATH || !path.is_absolute() || text.rfind(LR"(\\?\)", 0) == 0) return text;
  std::wstring clean = path.lexically_normal().make_preferred().native();
  if (clean.rfind(LR"(\\)", 0) == 0) return LR"(\\?\UNC\)" + clean.substr(2);
  return LR"(\\?\)" + clean;
}

std::wstring Widen(std::string_view text) {
  if (text.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size, nullptr, nullptr);
  }
  return narrow;
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

}  // namespace

// --- Console ----------------------------------------------------------------

namespace {

// An output stream as the program writes it: through the C library to a
// pipe or a file, in UTF-16 to a console. A console stream holds back the
// part after the last line end until a flush, so that each write to the
// console is whole lines.
class Output {
 public:
  Output(std::FILE* file, DWORD handle_id) : file_(file) {
    const HANDLE handle = GetStdHandle(handle_id);
    if (IsConsole(handle)) console_ = handle;
  }

  void Write(std::string_view text) {
    if (console_ == nullptr) {
      if (!text.empty()) (void)std::fwrite(text.data(), 1, text.size(), file_);
      return;
    }
    std::lock_guard lock(mutex_);
    held_.append(text);
    const std::size_t line_end = held_.rfind('\n');
    if (line_end == std::string::npos) return;
    ToConsole(std::string_view(held_).substr(0, line_end + 1));
    held_.erase(0, line_end + 1);
  }

  void Flush() {
    if (console_ == nullptr) {
      (void)std::fflush(file_);
      return;
    }
    std::lock_guard lock(mutex_);
    ToConsole(held_);
    held_.clear();
  }

 private:
  // The console takes UTF-16; a long text goes in pieces, each ending
  // before a surrogate pair would be cut.
  void ToConsole(std::string_view text) {
    const std::wstring wide = Widen(text);
    constexpr std::size_t kPiece = 8192;
    for (std::size_t done = 0; done < wide.size();) {
      std::size_t piece = std::min(kPiece, wide.size() - done);
      if (done + piece < wide.size() && IS_HIGH_SURROGATE(wide[done + piece - 1])) --piece;
      DWORD written = 0;
      if (!WriteConsoleW(console_, wide.data() + done, static_cast<DWORD>(piece), &written, nullptr) || written == 0) {
        return;
      }
      done += written;
    }
  }

  std::FILE* file_;
  HANDLE console_ = nullptr;
  std::mutex mutex_;
  std::string held_;
};

Output& OutputOf(OutputStream stream) {
  static Output standard(stdout, STD_OUTPUT_HANDLE);
  static Output error(stderr, STD_ERROR_HANDLE);
  return stream == OutputStream::kStandard ? standard : error;
}

void FlushEveryOutput() {
  FlushOutput(OutputStream::kStandard);
  FlushOutput(OutputStream::kError);
}

}  // namespace

void PrepareConsole() {
  // Binary mode: the C runtime would otherwise write "\r\n" for every "\n"
  // and read a pipe's "\r\n" as "\n".
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);
  (void)_setmode(_fileno(stdin), _O_BINARY);
  // The program writes a console in UTF-16 (Output below); should anything
  // else write it bytes, or read it byte-wise, they are UTF-8.
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
  // A console's last words (a goodbye, a fatal message) are held back until
  // a flush; std::exit flushes only the C library's streams.
  OutputOf(OutputStream::kStandard);
  OutputOf(OutputStream::kError);
  std::atexit(FlushEveryOutput);
}

void WriteOutput(OutputStream stream, std::string_view text) { OutputOf(stream).Write(text); }

void FlushOutput(OutputStream stream) { OutputOf(stream).Flush(); }

bool ReadLine(std::FILE* in, std::string& line) {
  line.clear();
  HANDLE console = GetStdHandle(STD_INPUT_HANDLE);
  if (in != stdin || !IsConsole(console)) return ReadLineBytes(in, line);
  // What the user answers must come after all that was asked.
  FlushOutput(OutputStream::kStandard);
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
  line = Narrow(typed);
  return true;
}

bool ReadLineUnseen(std::FILE* in, std::string& line, bool& line_end_unseen) {
  line_end_unseen = false;
  const auto console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(in)));
  DWORD saved = 0;
  bool quiet = false;
  if (IsConsole(console) && GetConsoleMode(console, &saved)) {
    quiet = SetConsoleMode(console, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
  }
  const bool read = ReadLine(in, line);
  if (quiet) {
    SetConsoleMode(console, saved);
    line_end_unseen = true;
  }
  return read;
}

std::vector<std::string> CommandLineArguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(Narrow(wide[i]));
  LocalFree(wide);
  return args;
}

std::optional<std::size_t> TerminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return std::nullopt;
  const int width = info.srWindow.Right - info.srWindow.Left + 1;
  return static_cast<std::size_t>(width > 0 ? width : 80);
}

// --- Paths ------------------------------------------------------------------

char PathSeparator() { return '\\'; }

Result<fs::path> ExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return Error{"GetModuleFileName: " + LastError().message()};
    if (length < buffer.size()) return fs::path(buffer.substr(0, length));
    buffer.resize(buffer.size() * 2);
  }
  return Error{"GetModuleFileName: the executable's path is too long"};
}

std::string UserKnownHostsPath() {
  PWSTR profile = nullptr;
  std::string path;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &profile))) {
    path = PathText(fs::path(profile) / L".ssh" / L"known_hosts");
  }
  CoTaskMemFree(profile);
  return path;
}

fs::path PathFromText(std::string_view text) {
  // Not through std::string: fs::path reads that in the ANSI code page. Text
  // that is not UTF-8 becomes U+FFFD, which names no file the user meant.
  return fs::path(Widen(text));
}

std::optional<std::string> EnvironmentVariable(std::string_view name) {
  // The wide interface: the narrow one gives the system's code page, not UTF-8.
  if (!IsVariableName(name)) return std::nullopt;
  const wchar_t* value = _wgetenv(Widen(name).c_str());
  if (value == nullptr) return std::nullopt;
  return Narrow(value);
}

// libssh reaches an agent through a Unix socket only.
std::optional<std::string_view> SshAgentVariable() { return std::nullopt; }

// --- Files ------------------------------------------------------------------

PathState StatusOf(const fs::path& path) {
  if (IsMalformed(path)) return PathState::kUnknown;
  // Opening the path follows links, as the POSIX stat() does.
  HANDLE handle = CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return PathState::kExists;
  }
  const DWORD error = GetLastError();
  // A name that Windows cannot hold (a control character, "*", "?", "|")
  // names nothing that could be there: as missing as on POSIX, where such a
  // name is merely unused.
  if (error == ERROR_INVALID_NAME || error == ERROR_BAD_PATHNAME) return PathState::kMissing;
  return FromWin32(error) == std::errc::no_such_file_or_directory ? PathState::kMissing : PathState::kUnknown;
}

Result<EntryInfo> LinkStatus(const fs::path& path) {
  if (IsMalformed(path)) return Error{ErrorText("lstat", path, std::make_error_code(std::errc::invalid_argument))};
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(SystemPath(path).c_str(), GetFileExInfoStandard, &data)) {
    return Error{ErrorText("lstat", path, LastError())};
  }
  EntryInfo info;
  // A link or junction to a directory is not walked into, as lstat() would say.
  info.is_directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                      (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    info.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  }
  return info;
}

bool ListNames(const fs::path& dir, std::vector<fs::path>& names) {
  WIN32_FIND_DATAW found{};
  HANDLE search =
      FindFirstFileExW(SystemPath(dir / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool complete = true;
  for (;;) {
    std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names.emplace_back(std::wstring(name));
    if (!FindNextFileW(search, &found)) {
      complete = GetLastError() == ERROR_NO_MORE_FILES;
      break;
    }
  }
  FindClose(search);
  return complete;
}

namespace {

// Lets the current user alone at a new file or directory (and, for a
// directory, at what is later made in it), as modes 0600 and 0700 do on
// POSIX: one entry for the user, and nothing inherited from the folder
// around it, which may let every user of the computer read it.
class PrivateSecurity {
 public:
  explicit PrivateSecurity(bool directory) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    (void)GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    const bool known = size > 0 && GetTokenInformation(token, TokenUser, user_.data(), size, &size);
    CloseHandle(token);
    if (!known) return;
    const PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
    acl_.resize(acl_size);
    auto* acl = reinterpret_cast<ACL*>(acl_.data());
    const DWORD inherited = directory ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
    ready_ = InitializeAcl(acl, acl_size, ACL_REVISION) &&
             AddAccessAllowedAceEx(acl, ACL_REVISION, inherited, FILE_ALL_ACCESS, sid) &&
             InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
             SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
             SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    attributes_ = SECURITY_ATTRIBUTES{sizeof attributes_, &descriptor_, FALSE};
  }
  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;

  // Nothing when the user's identity could not be had: then nothing is made.
  SECURITY_ATTRIBUTES* attributes() { return ready_ ? &attributes_ : nullptr; }

 private:
  std::vector<BYTE> user_;  // TOKEN_USER
  std::vector<BYTE> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ready_ = false;
};

const std::error_code kNoPrivateSecurity = std::make_error_code(std::errc::permission_denied);

Status MakeDirectories(const fs::path& path, SECURITY_ATTRIBUTES* security) {
  if (path.has_parent_path() && StatusOf(path.parent_path()) == PathState::kMissing) {
    Status parent = MakeDirectories(path.parent_path(), nullptr);
    if (!parent) return parent;
  }
  if (!CreateDirectoryW(SystemPath(path).c_str(), security)) return Error{ErrorText("mkdir", path, LastError())};
  return Status::Ok();
}

}  // namespace

Status MakePrivateDirectory(const fs::path& path) {
  if (IsMalformed(path)) return Error{ErrorText("mkdir", path, std::make_error_code(std::errc::invalid_argument))};
  PrivateSecurity security(true);
  if (security.attributes() == nullptr) return Error{ErrorText("mkdir", path, kNoPrivateSecurity)};
  return MakeDirectories(path, security.attributes());
}

Status CreatePrivateFile(const fs::path& path, std::string_view bytes) {
  if (IsMalformed(path)) return Error{ErrorText("open", path, std::make_error_code(std::errc::invalid_argument))};
  PrivateSecurity security(false);
  if (security.attributes() == nullptr) return Error{ErrorText("open", path, kNoPrivateSecurity)};
  // CREATE_NEW fails on any existing name, a link included, and so never
  // writes through one.
  HANDLE file = CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE, 0, security.attributes(), CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Error{ErrorText("open", path, LastError())};
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
      std::error_code ec = LastError();
      CloseHandle(file);
      return Error{ErrorText("write", path, ec)};
    }
    done += written;
  }
  if (!CloseHandle(file)) return Error{ErrorText("close", path, LastError())};
  return Status::Ok();
}

Status RenameOver(const fs::path& from, const fs::path& to) {
  if (IsMalformed(from) || IsMalformed(to)) {
    return Error{ErrorText("rename", to, std::make_error_code(std::errc::invalid_argument))};
  }
  if (!MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Error{ErrorText("rename", to, LastError())};
  }
  return Status::Ok();
}

namespace {

// FILETIME counts 100 ns steps from 1601; the stamp counts from 1970, as on POSIX.
constexpr std::int64_t kTicksFrom1601To1970 = 116444736000000000;

FileStamp StampOf(const BY_HANDLE_FILE_INFORMATION& info) {
  const auto size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  const auto ticks =
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
  return FileStamp{static_cast<std::int64_t>(size), (static_cast<std::int64_t>(ticks) - kTicksFrom1601To1970) * 100};
}

const char* KindOf(DWORD type) {
  if (type == FILE_TYPE_CHAR) return "a character device";
  if (type == FILE_TYPE_PIPE) return "a pipe";
  return "of an unknown kind";
}

}  // namespace

Result<ReadableFile> OpenForReading(const fs::path& path) {
  if (IsMalformed(path)) return Error{ErrorText("open", path, std::make_error_code(std::errc::invalid_argument))};
  // Others may read, write and even delete the file meanwhile, as on POSIX.
  HANDLE handle =
      CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Error{ErrorText("open", path, LastError())};
  // A device (NUL, CON, COM1) or a pipe would give endless bytes or wait for a writer.
  const DWORD type = GetFileType(handle);
  if (type != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return Error{"open " + PathText(path) + ": not a regular file but " + KindOf(type)};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    std::error_code ec = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                             ? std::make_error_code(std::errc::is_a_directory)
                             : LastError();
    CloseHandle(handle);
    return Error{ErrorText("open", path, ec)};
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return Error{ErrorText("open", path, std::make_error_code(std::errc::too_many_files_open))};
  }
  std::FILE* file = _fdopen(fd, "rb");
  if (file == nullptr) {
    _close(fd);
    return Error{ErrorText("open", path, std::make_error_code(std::errc::too_many_files_open))};
  }
  return ReadableFile{file, StampOf(info)};
}

Result<FileStamp> StampOf(std::FILE* file) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  BY_HANDLE_FILE_INFORMATION info{};
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) return Error{LastError().message()};
  return StampOf(info);
}

Result<fs::path> MakeTempDirectory(std::string_view prefix) {
  std::wstring base(MAX_PATH + 1, L'\0');
  DWORD length = GetTempPathW(static_cast<DWORD>(base.size()), base.data());
  if (length == 0 || length > base.size()) return Error{"GetTempPath: " + LastError().message()};
  base.resize(length);
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = fs::path(base) / PathFromText(std::string(prefix) + std::to_string(random()));
    if (CreateDirectoryW(SystemPath(candidate).c_str(), nullptr)) return candidate;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return Error{ErrorText("mkdir", candidate, LastError())};
  }
  return Error{"mkdir: no free temporary directory name"};
}

// --- Secrets ----------------------------------------------------------------

namespace {

// Ties the protected bytes to this use: data that DPAPI protected for the
// same user for another purpose is not taken as a profile's password.
constexpr std::string_view kSecretEntropy = "quillMarten ProtectedPassword";

DATA_BLOB Blob(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

std::string HexCode(DWORD code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
  return text;
}

}  // namespace

bool CanProtectSecrets() { return true; }

Result<std::string> ProtectSecret(std::string_view secret) {
  DATA_BLOB in = Blob(secret);
  DATA_BLOB entropy = Blob(kSecretEntropy);
  DATA_BLOB out{};
  if (!CryptProtectData(&in, L"quillMarten profile password", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &out)) {
    return Error{"Windows could not protect the password (CryptProtectData: error " + HexCode(GetLastError()) + ")"};
  }
  std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return bytes;
}

Result<std::string> UnprotectSecret(std::string_view protected_bytes) {
  DATA_BLOB in = Blob(protected_bytes);
  DATA_BLOB entropy = Blob(kSecretEntropy);
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return Error{"CryptUnprotectData: error " + HexCode(GetLastError())};
  }
  std::string secret(reinterpret_cast<const char*>(out.pbData), out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return secret;
}

// --- Sockets ----------------------------------------------------------------

void ShutDownSocket(SocketHandle socket) { ::shutdown(static_cast<SOCKET>(socket), SD_BOTH); }

void CloseSocket(SocketHandle socket) { ::closesocket(static_cast<SOCKET>(socket)); }

Result<SocketHandle> DuplicateSocket(SocketHandle socket) {
  WSAPROTOCOL_INFOW info{};
  if (WSADuplicateSocketW(static_cast<SOCKET>(socket), GetCurrentProcessId(), &info) != 0) {
    return Error{"WSADuplicateSocket: error " + std::to_string(WSAGetLastError())};
  }
  const SOCKET copy = WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                                 WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (copy == INVALID_SOCKET) return Error{"WSASocket: error " + std::to_string(WSAGetLastError())};
  return static_cast<SocketHandle>(copy);
}

bool WaitReadable(SocketHandle socket, std::chrono::milliseconds timeout) {
  WSAPOLLFD watched{static_cast<SOCKET>(socket), POLLRDNORM, 0};
  return ::WSAPoll(&watched, 1, static_cast<INT>(timeout.count())) > 0;
}

void AcknowledgeEverySegment(SocketHandle socket) {
#ifndef SIO_TCP_SET_ACK_FREQUENCY
#define SIO_TCP_SET_ACK_FREQUENCY _WSAIOW(IOC_VENDOR, 23)
#endif
  DWORD every_segment = 1;
  DWORD returned = 0;
  // Windows 10 1703 and later; older systems refuse it and keep their delay.
  (void)WSAIoctl(static_cast<SOCKET>(socket), SIO_TCP_SET_ACK_FREQUENCY, &every_segment, sizeof every_segment, nullptr,
                 0, &returned, nullptr, nullptr);
}

Status LoadSystemTrustStore(ssl_ctx_st* context) {
  // OpenSSL's own places first: SSL_CERT_FILE and SSL_CERT_DIR still work,
  // which is how a private CA can be added without touching the system.
  (void)SSL_CTX_set_default_verify_paths(context);
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr) return Error{"cannot open the Windows certificate store (ROOT)"};
  X509_STORE* trusted = SSL_CTX_get_cert_store(context);
  int loaded = 0;
  for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr); cert != nullptr;
       cert = CertEnumCertificatesInStore(store, cert)) {
    const unsigned char* der = cert->pbCertEncoded;
    X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
    if (x509 == nullptr) continue;  // a certificate OpenSSL cannot read trusts nothing
    if (X509_STORE_add_cert(trusted, x509) == 1) ++loaded;
    X509_free(x509);
  }
  CertCloseStore(store, 0);
  if (loaded == 0) return Error{"the Windows certificate store (ROOT) holds no usable certificate"};
  return Status::Ok();
}

}  // namespace quill::platform
