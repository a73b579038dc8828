// The operating system as the program meets it: the console, local files and
// paths, the user's known_hosts, sockets. Everything that differs between
// Windows and POSIX is behind this header, in platform_windows.cpp or
// platform_posix.cpp (CMake builds one of them); the rest of the program is
// the same on both.
//
// Paths: inside the program a local path is UTF-8 text or a
// std::filesystem::path made by PathFromText; on Windows every call into the
// system takes the UTF-16 form, so names beyond ASCII and paths longer than
// 260 characters work.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.h"

struct ssl_ctx_st;  // OpenSSL's SSL_CTX

namespace quill::platform {

// --- Console ----------------------------------------------------------------

// Puts the console into the state the program writes for: output bytes go out
// unchanged ("\n" stays a line feed, UTF-8 stays UTF-8, also on a Windows
// console), and a closed output never kills the process (write failures are
// ignored instead).
void PrepareConsole();

// The program's two output streams.
enum class OutputStream { kStandard, kError };

// Writes UTF-8 text to an output stream. A Windows console is written in
// UTF-16 (WriteConsoleW), a whole line at a time, so that it shows every
// character whatever its code page and whatever the Windows version; a pipe
// or a file (and every POSIX terminal) gets the bytes unchanged. Write
// failures are ignored.
void WriteOutput(OutputStream stream, std::string_view text);
// Writes what WriteOutput holds back (on a Windows console, the part after
// the last line end, such as a prompt mark). Whatever is still held when the
// process exits is written then.
void FlushOutput(OutputStream stream);

// Reads one line (up to and including "\n", or up to the end of input) as
// UTF-8. False when the input had ended before a single byte. A Windows
// console is read as UTF-16 and converted, since its byte-wise reading loses
// every character beyond ASCII; a pipe is read as bytes.
bool ReadLine(std::FILE* in, std::string& line);
// Reads one line as bytes, as they come (a pipe or a file, on every system).
bool ReadLineBytes(std::FILE* in, std::string& line);

// The program's arguments after its name, as UTF-8 (on Windows read from the
// wide command line, since argv is in the system's code page).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Reads one line as ReadLine does, but when in is a terminal the typed
// characters are not shown (for a secret). line_end_unseen comes back true
// when the terminal did not show the Enter either (a Windows console), so the
// caller moves the screen to the next line itself.
bool ReadLineUnseen(std::FILE* in, std::string& line, bool& line_end_unseen);

// The width in columns of the terminal that standard output writes to; none
// when standard output is no terminal (a pipe, a file, a CI log).
std::optional<std::size_t> TerminalWidth();

// --- Paths ------------------------------------------------------------------

// The separator of local paths: "\" on Windows, "/" elsewhere.
char PathSeparator();

// The full path of the running executable.
Result<std::filesystem::path> ExecutablePath();

// The user's OpenSSH known_hosts file, as UTF-8 text: on POSIX in the home
// directory of the user database (no environment variable is read), on
// Windows %USERPROFILE%\.ssh\known_hosts, the file Windows' own OpenSSH uses.
// Empty when the location cannot be found.
std::string UserKnownHostsPath();

// A path as UTF-8 text, for messages and for libraries that take char paths.
std::string PathText(const std::filesystem::path& path);

// A path from UTF-8 text (profile values, typed names). Never build a path
// from a std::string any other way: on Windows that reads it in the ANSI code
// page.
std::filesystem::path PathFromText(std::string_view text);

// --- Environment ------------------------------------------------------------

// The value of an environment variable as UTF-8; none when it is not set, or
// when name cannot name a variable (empty, holding "=" or NUL).
std::optional<std::string> EnvironmentVariable(std::string_view name);

// True when name can name a variable: a name holding "=" or NUL names none,
// though a lookup would match a part of it.
bool IsVariableName(std::string_view name);

// The variable that leads the program to a running SSH agent (set by the
// agent's own start-up); none where the program can reach no agent (on
// Windows: neither OpenSSH's agent pipe nor Pageant).
std::optional<std::string_view> SshAgentVariable();

// True when a path cannot name a file at all (an embedded NUL would cut it short).
bool IsMalformed(const std::filesystem::path& path);

// "<op> <path>: <reason>", the form of every local error text.
std::string ErrorText(std::string_view op, const std::filesystem::path& path, const std::error_code& ec);

// --- Files ------------------------------------------------------------------

// The outcome of asking for a path's status, links followed. A name the
// system cannot hold (on Windows, one with a control character) is missing.
enum class PathState { kExists, kMissing, kUnknown };
PathState StatusOf(const std::filesystem::path& path);

// A path's own status, links not followed.
struct EntryInfo {
  bool is_directory = false;
  std::int64_t size = 0;
};
Result<EntryInfo> LinkStatus(const std::filesystem::path& path);

// The names of the entries of dir ("." and ".." left out), in the order the
// system gives them. A listing that fails part way keeps what it read and
// returns false.
bool ListNames(const std::filesystem::path& dir, std::vector<std::filesystem::path>& names);

// Makes the directory and any missing parents. On POSIX the directory itself
// is readable by its owner only, since it will hold passwords.
Status MakePrivateDirectory(const std::filesystem::path& path);

// Creates a new file holding bytes. It never follows a link and never
// replaces anything: a path that exists in any form (file, directory, link,
// even a dangling one) fails with "File exists". On POSIX the file is
// readable and writable by its owner only.
Status CreatePrivateFile(const std::filesystem::path& path, std::string_view bytes);

// Puts the file from in the place of the file to, in one step: readers see
// the old file or the new one, never a part. from's own permissions go with it.
Status RenameOver(const std::filesystem::path& from, const std::filesystem::path& to);

// What a local file looked like when it was opened. A transfer whose file no
// longer has the same stamp at its end sent bytes of no one version of it.
struct FileStamp {
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// A file opened for reading in binary mode, and its stamp when opened.
struct ReadableFile {
  std::FILE* file = nullptr;
  FileStamp stamp;
};

// Opens path (links followed) for reading, but only a regular file: a
// directory, a FIFO, a device or a socket is refused with the reason, without
// waiting for a writer and without reading endless bytes. The error text is
// "open <path>: <reason>".
Result<ReadableFile> OpenForReading(const std::filesystem::path& path);

// The stamp of an open file now.
Result<FileStamp> StampOf(std::FILE* file);

// A new, empty directory below the system's temporary directory, whose name
// starts with prefix.
Result<std::filesystem::path> MakeTempDirectory(std::string_view prefix);

// --- Secrets ----------------------------------------------------------------

// Whether this system can protect a secret for its user: Windows' data
// protection (DPAPI); no other system here.
bool CanProtectSecrets();

// Protects secret so that only the current user on this computer can read it
// back (DPAPI, current-user scope): the bytes to keep.
Result<std::string> ProtectSecret(std::string_view secret);

// The secret that ProtectSecret protected. Fails for bytes protected by
// another user or on another computer, or altered since.
Result<std::string> UnprotectSecret(std::string_view protected_bytes);

// --- Sockets and certificates -----------------------------------------------

// A connected socket as the system names it (an int on POSIX, a SOCKET on Windows).
using SocketHandle = std::intptr_t;

// Shuts both directions of socket down, so that any call blocked on it returns.
void ShutDownSocket(SocketHandle socket);

// Closes a socket that no library holds any longer.
void CloseSocket(SocketHandle socket);

// A second handle to the connected socket, of the caller's own: it keeps the
// connection after the first one is closed (by the library that made it).
Result<SocketHandle> DuplicateSocket(SocketHandle socket);

// Waits until socket has bytes to read, its peer has closed it or it failed,
// for at most timeout: true when the wait ended before that.
bool WaitReadable(SocketHandle socket, std::chrono::milliseconds timeout);

// Asks the system to acknowledge what arrives on socket at once rather than
// after its delay (TCP_QUICKACK, SIO_TCP_SET_ACK_FREQUENCY). Best effort: a
// system that refuses keeps its delay.
void AcknowledgeEverySegment(SocketHandle socket);

// Loads the certificates this computer trusts into an OpenSSL context:
// OpenSSL's own places (SSL_CERT_FILE, SSL_CERT_DIR, the distribution's
// bundle), and on Windows the "ROOT" certificate store, which OpenSSL does not
// read by itself.
Status LoadSystemTrustStore(ssl_ctx_st* context);

}  // namespace quill::platform
