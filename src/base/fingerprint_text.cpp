/*
 * Formats digest bytes as upper-case hex pairs joined by colons, and brings user-written SHA-256
 * fingerprints to that form. An optional 'sha256:' prefix in any case is dropped, colons, spaces
 * and tabs are skipped, and hex digits fill a 32-byte buffer high nibble first. Any other
 * character, a 65th digit or fewer than 64 digits refuses the text.
 */
#include "base/fingerprint_text.h"

#include <cctype>

namespace quill {

namespace {

constexpr std::size_t kSha256Bytes = 32;
constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

std::string FingerprintText(const unsigned char* digest, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    if (i > 0) text += ':';
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xF];
  }
  return text;
}

std::optional<std::string> NormalisedFingerprint(std::string_view text) {
  constexpr std::string_view kPrefix = "sha256:";
  if (text.size() >= kPrefix.size()) {
    bool prefixed = true;
    for (std::size_t i = 0; i < kPrefix.size(); ++i) {
      prefixed = prefixed && std::tolower(static_cast<unsigned char>(text[i])) == kPrefix[i];
    }
    if (prefixed) text.remove_prefix(kPrefix.size());
  }
  unsigned char digest[kSha256Bytes];
  std::size_t digits = 0;
  for (char c : text) {
    if (c == ':' || c == ' ' || c == '\t') continue;
    // Checking the count before storing keeps a 65th digit from writing past digest.
    if (!std::isxdigit(static_cast<unsigned char>(c)) || digits == 2 * kSha256Bytes) return std::nullopt;
    const int value = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
    if (digits % 2 == 0) {
      digest[digits / 2] = static_cast<unsigned char>(value << 4);
    } else {
      digest[digits / 2] = static_cast<unsigned char>(digest[digits / 2] | value);
    }
    ++digits;
  }
  if (digits != 2 * kSha256Bytes) return std::nullopt;
  return FingerprintText(digest, kSha256Bytes);
}

}  // namespace quill
