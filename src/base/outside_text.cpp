/*
 * Makes outside text fit to show. EscapeControls walks the bytes: printable ASCII and well-formed
 * UTF-8 pass through, while C0, DEL, C1 and invalid bytes become escapes, and Utf8Length decides
 * what is well formed. Shortened counts characters with the same Utf8Length, and QuotedInMessage
 * cuts before it escapes, so an escape is never split. MaskSecret replaces a password with "***",
 * and MaskSecretAcrossJoins repeats that for every one-space split of the password.
 */
#include "base/outside_text.h"

#include <algorithm>

namespace quill {

namespace {

// Always two lowercase digits: 0x1b gives \x1b.
void AppendHex(std::string& out, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0xf];
}

// The length of the well-formed UTF-8 sequence at text[at], or 0.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  // The leads C0 and C1 fall outside every range, so an overlong two-byte form such as C0 AF
  // returns 0.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;   // overlong
    if (lead == 0xed) high = 0x9f;  // surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;   // overlong
    if (lead == 0xf4) high = 0x8f;  // beyond U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid.
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(at + i);
    // Only the second byte has the narrowed range; later ones are plain continuation bytes 80..BF.
    // Example: ED A0 80 fails here, since A0 > 9F.
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf)) return 0;
  }
  return length;
}

}  // namespace

std::string EscapeControls(std::string_view text, Tabs tabs) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x20 && byte < 0x7f) {
      out += static_cast<char>(byte);
      ++at;
      continue;
    }
    // Here byte is below 0x20 or is 0x7f.
    if (byte < 0x80) {
      switch (byte) {
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += tabs == Tabs::kKept ? "\t" : "\\t";
          break;
        default:
          AppendHex(out, byte);
          break;
      }
      ++at;
      continue;
    }
    const std::size_t length = Utf8Length(text, at);
    // U+0080..U+009F are the C1 controls (CSI among them): C2 80..C2 9F.
    const bool c1 = length == 2 && byte == 0xc2 && static_cast<unsigned char>(text[at + 1]) <= 0x9f;
    // An invalid lead moves on one byte only, so the next byte is judged afresh: "\xe2\x82" at the
    // end gives two separate escapes.
    if (length == 0 || c1) {
      const std::size_t count = length == 0 ? 1 : length;
      for (std::size_t i = 0; i < count; ++i) AppendHex(out, static_cast<unsigned char>(text[at + i]));
      at += count;
      continue;
    }
    out.append(text.substr(at, length));
    at += length;
  }
  return out;
}

std::string Shortened(std::string_view text) {
  std::size_t at = 0;
  for (std::size_t characters = 0; at < text.size(); ++characters) {
    if (characters == kMaxQuotedCharacters) {
      std::string cut(text.substr(0, at));
      cut += kCutMark;
      return cut;
    }
    at += std::max<std::size_t>(Utf8Length(text, at), 1);
  }
  return std::string(text);
}

std::string QuotedInMessage(std::string_view text, Tabs tabs) { return EscapeControls(Shortened(text), tabs); }

std::string MaskSecret(std::string_view text, std::string_view secret) {
  std::string out(text);
  if (secret.empty()) return out;
  // Searching on from at + 3 skips the mask just written, so a secret such as "*" is not found
  // again inside it.
  for (auto at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 3)) {
    out.replace(at, secret.size(), "***");
  }
  return out;
}

std::string MaskSecretAcrossJoins(std::string_view text, std::string_view secret) {
  std::string out = MaskSecret(text, secret);
  for (std::size_t split = 1; split < secret.size(); ++split) {
    std::string joined(secret.substr(0, split));
    joined += ' ';
    joined.append(secret.substr(split));
    out = MaskSecret(out, joined);
  }
  return out;
}

}  // namespace quill
