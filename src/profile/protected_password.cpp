/*
 * Swaps a profile's clear password for a sealed one and converts passwords to and from that sealed
 * form. SealPassword has the platform layer seal the password, then base64-encodes the bytes so
 * they fit in a JSON string; UnsealPassword undoes both steps in reverse. WithProtectedPassword
 * parses the profile, copies every member into a fresh ordered object and writes it back indented.
 */
#include "profile/protected_password.h"

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "local/files.h"
#include "local/platform.h"
#include "profile/json_reader.h"

namespace quill {

Result<std::string> WithProtectedPassword(std::string_view profile_text, std::string_view protected_value) {
  nlohmann::ordered_json profile = nlohmann::ordered_json::parse(profile_text, nullptr, false);
  if (profile.is_discarded() || !profile.is_object()) return Error{"the profile is not a JSON object"};
  nlohmann::ordered_json rewritten = nlohmann::ordered_json::object();
  const std::string protected_key(kProtectedPasswordKey);
  bool placed = false;
  for (auto& member : profile.items()) {
    const std::string_view field = ProfileFieldOf(member.key());
    // Any earlier protected value, under whatever spelling ProfileFieldOf maps to that key, is
    // dropped so only the new value remains.
    if (field == kProtectedPasswordKey) continue;
    if (field == "Password") {
      rewritten[member.key()] = "";
      // Only the first password key gets the protected key after it. With "password" then
      // "Password", both are emptied and one protected key follows "password".
      if (!placed) rewritten[protected_key] = protected_value;
      placed = true;
      continue;
    }
    rewritten[member.key()] = std::move(member.value());
  }
  if (!placed) rewritten[protected_key] = protected_value;
  return local::IndentedJson(rewritten);
}

Result<std::string> SealPassword(std::string_view password) {
  Result<std::string> sealed = platform::ProtectSecret(password);
  if (!sealed) return Error{sealed.error()};
  return EncodeBase64(*sealed);
}

Result<std::string> UnsealPassword(std::string_view protected_value) {
  std::optional<std::string> sealed = DecodeBase64(protected_value);
  if (!sealed) return Error{"the value is not base64"};
  return platform::UnprotectSecret(*sealed);
}

}  // namespace quill
