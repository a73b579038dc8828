// A profile's password kept sealed by Windows' data protection for one user
// on one computer ("ProtectedPassword", written by --protect-password), in
// place of the clear text of "Password".
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quill {

inline constexpr std::string_view kProtectedPasswordKey = "ProtectedPassword";

// The profile's text with every key that the program reads as "Password"
// emptied and the protected password in "ProtectedPassword" (replacing any
// earlier one) right after the first of them; every other key keeps its value
// and its place. Written as new profiles are (tab-indented). Fails when the
// text is not a JSON object.
Result<std::string> WithProtectedPassword(std::string_view profile_text, std::string_view protected_value);

// The password that protected_value (base64 of what Windows sealed) holds,
// or why this user on this computer cannot have it.
Result<std::string> UnsealPassword(std::string_view protected_value);

// protected_value for a password.
Result<std::string> SealPassword(std::string_view password);

}  // namespace quill
