// `quillMarten --protect-password --profile NAME`: asks for the profile's
// password without showing it and keeps it in the profile sealed for this
// Windows user on this computer ("ProtectedPassword"), with "Password"
// emptied, so that no clear password lies beside the program.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quill {

// Why the password was not protected: the message for the fatal frame and,
// where there is one, the underlying error.
struct ProtectFailure {
  std::string message;
  std::optional<std::string> error;
};

// Protects the password of the profile file at profile_path (the platform
// can, see platform::CanProtectSecrets); nothing when it is done.
std::optional<ProtectFailure> ProtectProfilePassword(const std::filesystem::path& profile_path);

}  // namespace quill
