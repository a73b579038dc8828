// SHA-256 certificate fingerprints as text: the form the program shows and
// the forms users copy into a profile.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quill {

// "AB:CD:..." (32 bytes as upper-case hex pairs joined by colons), as
// `openssl x509 -fingerprint -sha256` prints it.
std::string FingerprintText(const unsigned char* digest, std::size_t size);

// A fingerprint as users write it ("SHA256:" in front or not, colons, blanks,
// either letter case) in the form above; nothing when it is not 32 bytes of
// hex.
std::optional<std::string> NormalisedFingerprint(std::string_view text);

}  // namespace quill
