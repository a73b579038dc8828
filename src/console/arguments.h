// The command line. Without arguments the program is the interactive dialogue
// it always was; arguments let a script or a CI job choose the profile, skip
// every question, rehearse a run and read the outcome from the exit status.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sync/run_report.h"

namespace quill::cli {

struct Options {
  std::optional<std::string> profile;                // the profile's file name, ".json" added when missing
  bool yes = false;                                  // no question, no wait for Enter
  bool dry_run = false;                              // survey and report, change nothing on the server
  bool quiet = false;                                // the error list and the summary only
  sync::VerifyMode verify = sync::VerifyMode::kOff;  // also check what the server holds
  // Seal the profile's password for this Windows user (with --profile only).
  bool protect_password = false;
  bool help = false;
  bool version = false;

  // Whether the program was started with arguments at all: only then does
  // the exit status tell the outcome (without, it stays 0 on every path).
  bool scripted = false;
};

inline constexpr std::string_view kVersion = "v0.3";

// Exit statuses of a program started with arguments.
inline constexpr int kExitUpToDate = 0;
inline constexpr int kExitSomeFailed = 1;
// A dry run that checks the server (--verify) found that a run would change it.
inline constexpr int kExitDrift = 1;
inline constexpr int kExitSetUpFailed = 2;  // also a usage error

// Reads the arguments after the program's name. The error text is one line
// that names the offending argument (escaped, so that it is safe to show).
Result<Options> ParseArguments(const std::vector<std::string_view>& args);

// The text of --help, and of --version, which names the libraries' versions.
std::string HelpText();
std::string VersionText(const std::vector<std::string>& libraries);

// A usage error: the problem and where to read more, for standard error.
std::string UsageError(std::string_view problem);

}  // namespace quill::cli
