#include "local/fatal_exit.h"

#include <cstdio>
#include <cstdlib>

#include "base/outside_text.h"
#include "console/screen.h"

namespace quill {

void ExitOnEvent(std::string_view message, std::optional<std::string_view> os_err) {
  screen::Write(screen::kSeparatorLine);
  screen::Write("\n\n ");
  screen::Write(message);
  screen::Write("\n");
  if (os_err) {
    screen::Write(" ");
    // The error's own text may come from a server or a file.
    screen::Write(EscapeControls(*os_err));
    screen::Write("\n");
  }
  screen::PrintEnter2Exit();
  screen::Flush();
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
  }
  std::exit(0);
}

}  // namespace quill
