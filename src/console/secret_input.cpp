/*
 * Reads a secret typed after a prompt. InputSecret writes and flushes the prompt, reads one line
 * without echo through the platform layer, and returns nullopt when that read fails. When the
 * typed line end was not echoed, it writes one itself so later output starts on a new line.
 * Trailing "\r" and "\n" are stripped. InputKeyPassphrase builds its prompt from the quoted key
 * file name.
 */
#include "console/secret_input.h"

#include "console/screen.h"
#include "local/platform.h"
#include "profile/log_path_safety.h"

namespace quill::input {

std::optional<std::string> InputSecret(std::string_view prompt, std::FILE* in) {
  screen::Write(prompt);
  screen::Flush();
  std::string line;
  bool line_end_unseen = false;
  if (!platform::ReadLineUnseen(in, line, line_end_unseen)) return std::nullopt;
  // The platform reports when the line end was not echoed; this newline keeps the next output off
  // the prompt line.
  if (line_end_unseen) screen::Write("\n");
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

std::optional<std::string> InputKeyPassphrase(const std::string& key_file) {
  return InputSecret(screen::KeyPassphrasePrompt(QuotedForScreen(key_file)));
}

}  // namespace quill::input
