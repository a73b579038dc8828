// The parts of the platform layer that read the same on every system.
#include "local/platform.h"

namespace quill::platform {

namespace fs = std::filesystem;

std::string PathText(const fs::path& path) {
  // u8string yields UTF-8 on every system; its char8_t bytes are copied into a std::string because
  // the two do not convert implicitly.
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

bool IsVariableName(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool IsMalformed(const fs::path& path) {
  const auto& native = path.native();
  // The search runs on the native form in its own character type (wchar_t on Windows).
  return native.find(fs::path::value_type{0}) != native.npos;
}

bool ReadLineBytes(std::FILE* in, std::string& line) {
  line.clear();
  bool read_any = false;
  // Byte by byte, keeping the '\n' and any '\r', so the caller strips the line end.
  for (int c = std::getc(in); c != EOF; c = std::getc(in)) {
    read_any = true;
    line += static_cast<char>(c);
    if (c == '\n') break;
  }
  // False only when input ended before any byte; a last line without '\n' still counts.
  return read_any;
}

}  // namespace quill::platform
