// Loading the chosen profile and the release log it points to, with every
// check a profile must pass before a run, in a fixed order: the first failing
// check is the one reported.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "local/platform.h"
#include "profile/records.h"

namespace quill {

struct LoadedRelease {
  Profile profile;        // validated; remote_directory empty or ending in "/"
  ReleaseLog log;         // the entries in file order
  std::string log_bytes;  // the log file's bytes exactly as read
};

// What stopped the loading. The facts each kind fills are named beside it;
// the console composes the words.
enum class LoadFailureKind {
  kProfileNotFound,          // file
  kProfileSyntax,            // file, error: the reader's words
  kEmptyValue,               // file, key
  kReleaseNotFound,          // file, path: the release directory as written
  kConnectionTypeValue,      // file, key, value: the type as written
  kPortValue,                // file
  kProtectedPasswordSealed,  // file, error: why ProtectedPassword could not be unsealed here
  kPasswordEnvNotSet,        // file, value: the variable that PasswordEnv names
  kTlsFingerprintValue,      // file, value: the fingerprint as written
  kConnectionsValue,         // file, number: the connections asked for
  kReleaseLogNotFound,       // path: where the release log was looked for
  kReleaseLogSyntax,         // file: the release log's name, error: the reader's words
  kUnsafeReleaseLogPath,     // file: the release log's name, value: the entry's path
};

struct LoadFailure {
  LoadFailureKind kind = LoadFailureKind::kProfileNotFound;
  std::string file{};  // the profile's file name, or the release log's for the log's own faults
  std::string key{};
  std::string value{};
  std::string path{};
  std::int64_t number = 0;
  std::optional<std::string> error{};
};

// Where a profile's password comes from when its Password is empty and it
// names no variable of its own (PasswordEnv).
inline constexpr std::string_view kPasswordVariable = "QUILLMARTEN_PASSWORD";

// Reads an environment variable; none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

std::variant<LoadedRelease, LoadFailure> TryLoadAll(
    const std::filesystem::path& profile_path, const EnvironmentLookup& environment = platform::EnvironmentVariable);

}  // namespace quill
