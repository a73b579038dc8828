#include "console/input.h"

#include <utf8proc.h>

#include <cstdlib>

#include "console/screen.h"
#include "local/platform.h"

namespace quill::input {

namespace {

// The characters with the Unicode White_Space property.
bool IsUnicodeWhiteSpace(utf8proc_int32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The blanks whose inner runs collapse to one space: no vertical tab, no
// Unicode space beyond ASCII.
bool IsCollapsedBlank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Decodes the character at text[at]; an invalid byte comes back as -1, one byte long.
utf8proc_ssize_t Decode(std::string_view text, std::size_t at, utf8proc_int32_t& c) {
  utf8proc_ssize_t length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                             static_cast<utf8proc_ssize_t>(text.size() - at), &c);
  if (length <= 0) {
    c = -1;
    return 1;
  }
  return length;
}

std::string_view TrimUnicodeWhiteSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    utf8proc_int32_t c;
    utf8proc_ssize_t length = Decode(text, begin, c);
    if (!IsUnicodeWhiteSpace(c)) break;
    begin += static_cast<std::size_t>(length);
  }
  // From the front, remember where the last non-white character ends.
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size();) {
    utf8proc_int32_t c;
    utf8proc_ssize_t length = Decode(text, at, c);
    at += static_cast<std::size_t>(length);
    if (!IsUnicodeWhiteSpace(c)) end = at;
  }
  return text.substr(begin, end - begin);
}

[[noreturn]] void Quit() {
  screen::PrintGoodbye();
  std::exit(0);
}

// The next answer, lower-cased; ends the process on "q" or at the end of input.
std::string NextAnswer(std::FILE* in) {
  std::optional<std::string> line = ReadInputLine(in);
  if (!line) Quit();
  std::string answer = SimpleLowerCase(*line);
  if (answer == "q") Quit();
  return answer;
}

}  // namespace

std::string CleanAnswer(std::string_view line) {
  std::string_view trimmed = TrimUnicodeWhiteSpace(line);
  std::string cleaned;
  cleaned.reserve(trimmed.size());
  for (std::size_t at = 0; at < trimmed.size(); ++at) {
    if (!IsCollapsedBlank(trimmed[at])) {
      cleaned += trimmed[at];
      continue;
    }
    cleaned += ' ';
    while (at + 1 < trimmed.size() && IsCollapsedBlank(trimmed[at + 1])) ++at;
  }
  return cleaned;
}

std::string SimpleLowerCase(std::string_view text) {
  std::string lower;
  lower.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    utf8proc_int32_t c;
    utf8proc_ssize_t length = Decode(text, at, c);
    if (c < 0) {
      lower += text[at];
    } else {
      utf8proc_uint8_t encoded[4];
      utf8proc_ssize_t size = utf8proc_encode_char(utf8proc_tolower(c), encoded);
      lower.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(size));
    }
    at += static_cast<std::size_t>(length);
  }
  return lower;
}

std::optional<std::string> ReadInputLine(std::FILE* in) {
  screen::Flush();
  std::string line;
  if (!platform::ReadLine(in, line)) return std::nullopt;
  return CleanAnswer(line);
}

std::string InputSelection(const std::set<std::string>& check, std::FILE* in) {
  for (;;) {
    std::string answer = NextAnswer(in);
    if (check.count(answer) != 0) return answer;
    screen::PrintWrongInput();
  }
}

namespace {

// A typed name becomes a file name in the profile directory: a separator or
// ".." would put the file elsewhere (":" names a drive or a stream on
// Windows), and a control character would show as something else.
bool IsSafeProfileName(std::string_view name) {
  if (name.find_first_of("/\\:") != std::string_view::npos || name.find("..") != std::string_view::npos) {
    return false;
  }
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

ConnectionName InputConnectionName(const std::filesystem::path& dir, std::FILE* in) {
  for (;;) {
    std::string name = NextAnswer(in);
    if (name.empty()) {
      screen::PrintWrongInput();
      continue;
    }
    if (!IsSafeProfileName(name)) {
      screen::ConnectionNameRefused(name);
      continue;
    }
    ConnectionName result{name + ".json", {}};
    result.file_path = dir / platform::PathFromText(result.file_name);
    if (platform::StatusOf(result.file_path) != platform::PathState::kExists) return result;
    screen::ConnectionNameExists(name);
  }
}

}  // namespace quill::input
