// Loading the chosen profile and the release log it points to, with every
// check a profile must pass before a run, in a fixed order: the first failing
// check is the one reported.
#pragma once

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

// Why loading stopped: the message for the fatal exit and, for a parse
// failure, the reader's own error text.
struct LoadFailure {
  std::string message;
  std::optional<std::string> error;
};

// Where a profile's password comes from when its Password is empty and it
// names no variable of its own (PasswordEnv).
inline constexpr std::string_view kPasswordVariable = "QUILLMARTEN_PASSWORD";

// Reads an environment variable; none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

std::variant<LoadedRelease, LoadFailure> TryLoadAll(
    const std::filesystem::path& profile_path, const EnvironmentLookup& environment = platform::EnvironmentVariable);

// As TryLoadAll, but a failure ends the program through the fatal exit.
LoadedRelease LoadAll(const std::filesystem::path& profile_path);

// The place of the release log below a release directory.
std::string LocalLogPath(const std::string& local_release_path);

}  // namespace quill
