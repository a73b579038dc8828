/*
 * Protects a profile's password in an order that matters: read and parse the profile, read the
 * password unseen, seal it, rewrite the JSON with the sealed value, then replace the file. A
 * failing step returns its message and any underlying error to the caller instead of exiting. The
 * typed password and the original bytes are overwritten right after use.
 */
#include "console/protect_password.h"

#include <algorithm>

#include "console/screen.h"
#include "console/secret_input.h"
#include "local/files.h"
#include "local/platform.h"
#include "profile/json_reader.h"
#include "profile/protected_password.h"

namespace quill {

namespace {

// The clear password leaves memory as soon as it is sealed.
void Wipe(std::string& secret) {
  // Zeros are written before clear, because clear alone leaves the old bytes in the buffer.
  std::fill(secret.begin(), secret.end(), '\0');
  secret.clear();
}

}  // namespace

std::optional<ProtectFailure> ProtectProfilePassword(const std::filesystem::path& profile_path) {
  const std::string name = platform::PathText(profile_path.filename());
  local::FileContent profile = local::ReadFile(profile_path);
  if (!profile.exists) return ProtectFailure{screen::ErrorConfigNotFound(name), {}};
  // The profile must be one the program can read, so that it means the same afterwards.
  if (Result<Profile> parsed = ParseProfile(profile.bytes); !parsed) {
    return ProtectFailure{screen::ErrorJsonFormat(name), parsed.error()};
  }

  std::optional<std::string> password = input::InputSecret(screen::ProfilePasswordPrompt(name));
  // No input at all and an empty line both count as no password typed.
  if (!password || password->empty()) return ProtectFailure{screen::ErrorNoPasswordTyped(name), {}};
  Result<std::string> sealed = SealPassword(*password);
  // The password is wiped before the seal result is checked, so it is gone on the failure path
  // too.
  Wipe(*password);
  if (!sealed) return ProtectFailure{screen::ErrorPasswordNotProtected(name), sealed.error()};

  Result<std::string> rewritten = WithProtectedPassword(profile.bytes, *sealed);
  // The original bytes may hold the clear "Password" value, so they are wiped once the rewritten
  // copy exists.
  Wipe(profile.bytes);
  if (!rewritten) return ProtectFailure{screen::ErrorJsonFormat(name), rewritten.error()};
  if (Status written = local::ReplacePrivateFile(profile_path, *rewritten); !written) {
    return ProtectFailure{screen::ErrorJsonSys("WriteFile(sys)", platform::PathText(profile_path)), written.error()};
  }
  screen::PrintPasswordProtected(name);
  return std::nullopt;
}

}  // namespace quill
