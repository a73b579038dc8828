// Base64 (RFC 4648, with padding, no line breaks): binary data as JSON text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quill {

std::string EncodeBase64(std::string_view bytes);

// The bytes, or nothing for text that is not exactly what EncodeBase64 makes
// of some bytes (a stray character, white space, missing or extra padding,
// bits left over in the last character).
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace quill
