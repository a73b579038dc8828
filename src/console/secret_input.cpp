#include "console/secret_input.h"

#include "console/screen.h"
#include "local/platform.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace quill::input {

namespace {

// Turns echo off for as long as it lives, when the input is a terminal.
class EchoOff {
 public:
  explicit EchoOff(std::FILE* in) {
#ifdef _WIN32
    console_ = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(in)));
    if (console_ != INVALID_HANDLE_VALUE && GetConsoleMode(console_, &mode_)) {
      active_ = SetConsoleMode(console_, mode_ & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
    }
#else
    fd_ = fileno(in);
    if (isatty(fd_) && tcgetattr(fd_, &saved_) == 0) {
      termios quiet = saved_;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      quiet.c_lflag |= ECHONL;
      active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
#endif
  }
  ~EchoOff() {
    if (!active_) return;
#ifdef _WIN32
    SetConsoleMode(console_, mode_);
    screen::Write("\n");  // the console showed no line end either
#else
    tcsetattr(fd_, TCSAFLUSH, &saved_);
#endif
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  bool active_ = false;
#ifdef _WIN32
  HANDLE console_ = INVALID_HANDLE_VALUE;
  DWORD mode_ = 0;
#else
  int fd_ = -1;
  termios saved_{};
#endif
};

}  // namespace

std::optional<std::string> InputSecret(std::string_view prompt, std::FILE* in) {
  screen::Write(prompt);
  screen::Flush();
  std::string line;
  bool read = false;
  {
    EchoOff quiet(in);
    read = platform::ReadLine(in, line);
  }
  if (!read) return std::nullopt;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace quill::input
