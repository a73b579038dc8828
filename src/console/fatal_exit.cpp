/*
 * Shows a fatal message, waits for Enter, then exits with status 0.
 */
#include "console/fatal_exit.h"

#include <cstdio>
#include <cstdlib>

#include "console/screen.h"

namespace quill {

void WaitForEnter() {
  screen::PrintEnter2Exit();
  screen::Flush();
  // Reads and drops characters up to a newline or the end of input.
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
  }
}

void ExitWithMessage(std::string_view message, std::optional<std::string_view> os_err) {
  screen::PrintFatal(message, os_err);
  WaitForEnter();
  std::exit(0);
}

}  // namespace quill
