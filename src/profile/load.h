// Loading the chosen profile and the release log it points to, with every
// check a profile must pass before a run, in a fixed order: the first failing
// check is the one reported.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "profile/records.h"

namespace quill {

struct LoadedRelease {
  ConfData conf;        // validated; RemotetDirectory empty or ending in "/"
  ReleaseLog log;       // the entries in file order
  std::string logbyte;  // the log file's bytes exactly as read
};

// Why loading stopped: the message for the fatal exit and, for a parse
// failure, the reader's own error text.
struct LoadFailure {
  std::string message;
  std::optional<std::string> error;
};

std::variant<LoadedRelease, LoadFailure> TryLoadAll(const std::filesystem::path& confPath);

// As TryLoadAll, but a failure ends the program through the fatal exit.
LoadedRelease LoadAll(const std::filesystem::path& confPath);

// The place of the release log below a release directory.
std::string LocalLogPath(const std::string& localReleasePath);

}  // namespace quill
