// The few operating-system calls that the dialogue and the local file helpers
// need, kept in one place so that the Windows build differs only here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.h"

namespace quill::platform {

// Puts the console into the state the program writes for: output bytes go out
// unchanged ("\n" stays a line feed, UTF-8 stays UTF-8), and a closed output
// never kills the process (write failures are ignored instead).
void PrepareConsole();

// Reads one line (up to and including "\n", or up to the end of input) as
// UTF-8. False when the input had ended before a single byte. A Windows
// console is read as UTF-16 and converted, since its byte-wise reading loses
// every character beyond ASCII.
bool ReadLine(std::FILE* in, std::string& line);

// The program's arguments after its name, as UTF-8 (on Windows read from the
// wide command line, since argv is in the system's code page).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// The full path of the running executable.
Result<std::filesystem::path> ExecutablePath();

// The outcome of asking for a path's status, links followed.
enum class PathState { kExists, kMissing, kUnknown };
PathState StatusOf(const std::filesystem::path& path);

// A path's own status, links not followed.
struct EntryInfo {
  bool is_directory = false;
  std::int64_t size = 0;
};
Result<EntryInfo> LinkStatus(const std::filesystem::path& path);

// What a local file looked like when it was opened. A transfer whose file no
// longer has the same stamp at its end sent bytes of no one version of it.
struct FileStamp {
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

struct ReadableFile {
  std::FILE* file = nullptr;
  FileStamp stamp;
};

// Opens path (links followed) for reading, but only a regular file: a FIFO, a
// device or a socket is refused with the reason, without waiting for a writer
// and without reading endless bytes. The error text is "open <path>: <reason>".
Result<ReadableFile> OpenForReading(const std::filesystem::path& path);

// The stamp of an open file now.
Result<FileStamp> StampOf(std::FILE* file);

// Makes the directory and any missing parents. On POSIX the directory itself
// is readable by its owner only, since it will hold passwords.
Status MakePrivateDirectory(const std::filesystem::path& path);

// Writes bytes to a new file at path. On POSIX it fails when anything is
// there already, a link included, and the file is readable and writable by
// its owner only.
Status WritePrivateFile(const std::filesystem::path& path, std::string_view bytes);

// "<op> <path>: <reason>", the form of every local error text.
std::string ErrorText(std::string_view op, const std::filesystem::path& path, const std::error_code& ec);

// A path as UTF-8 text, for messages.
std::string PathText(const std::filesystem::path& path);

// A path from UTF-8 text (profile values, typed names).
std::filesystem::path PathFromText(std::string_view text);

// The width in columns of the terminal that standard output writes to; none
// when standard output is no terminal (a pipe, a file, a CI log).
std::optional<std::size_t> TerminalWidth();

// The value of an environment variable as UTF-8; none when it is not set.
std::optional<std::string> EnvironmentVariable(std::string_view name);

// True when a path cannot name a file at all (an embedded NUL would cut it short).
bool IsMalformed(const std::filesystem::path& path);

}  // namespace quill::platform
