// quillMarten: publishes a site's release to its web server over SFTP or FTP.
// The start-up dialogue: banner, choice of a connection profile (or creation
// of a new one), loading and checking it, the summary and the confirmation,
// then one synchronisation run.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/outside_text.h"
#include "console/arguments.h"
#include "console/fatal_exit.h"
#include "console/protect_password.h"
#include "console/input.h"
#include "console/load_failure_text.h"
#include "console/new_profile_dialogue.h"
#include "console/progress_line.h"
#include "console/screen.h"
#include "console/script_report.h"
#include "console/secret_input.h"
#include "local/files.h"
#include "local/path_text.h"
#include "local/platform.h"
#include "profile/load.h"
#include "sync/library_versions.h"
#include "sync/run.h"

namespace {

namespace fs = std::filesystem;
using namespace quill;

constexpr const char* kConnectionsDir = "connections";

// Ends the program on a condition that stops it before a run: the framed
// message, then the wait for Enter when the user is there to press it.
// Started with arguments, the exit status tells that set-up failed.
[[noreturn]] void SetUpFailed(const cli::Options& options, std::string_view message,
                              std::optional<std::string_view> error = std::nullopt) {
  screen::PrintFatal(message, error);
  if (options.yes) {
    screen::Write(screen::kSeparatorLine);
    screen::Write("\n");
  } else {
    WaitForEnter();
  }
  screen::Flush();
  std::exit(options.scripted ? cli::kExitSetUpFailed : 0);
}

[[noreturn]] void UsageFailed(std::string_view problem) {
  screen::Flush();
  platform::WriteOutput(platform::OutputStream::kError, cli::UsageError(problem));
  platform::FlushOutput(platform::OutputStream::kError);
  std::exit(cli::kExitSetUpFailed);
}

// The profile directory beside the executable. On the first start it is made
// and a new profile is asked for; a run that may ask nothing makes nothing.
fs::path ProfileDirectory(const cli::Options& options) {
  Result<fs::path> executable = platform::ExecutablePath();
  if (!executable) SetUpFailed(options, "Error: failed to get the program working path\n", executable.error());
  fs::path profile_dir = executable->parent_path() / kConnectionsDir;
  if (!options.yes && platform::StatusOf(profile_dir) == platform::PathState::kMissing) {
    Status made = platform::MakePrivateDirectory(profile_dir);
    if (!made) SetUpFailed(options, screen::ErrorMakingDir(kConnectionsDir), made.error());
    screen::PrintCommandLegend(false);
    NewConnectionFile(profile_dir, kConnectionsDir);
  }
  return profile_dir;
}

// The profile to use, chosen in the menu, named by --profile, or with --yes
// the only one there is. accepted gathers the answers the dialogue took.
std::string ChooseProfile(const cli::Options& options, const fs::path& profile_dir, std::set<std::string>& accepted) {
  if (options.profile) {
    if (!options.yes) screen::PrintCommandLegend(true);
    return *options.profile;
  }
  const std::vector<std::string> connections = local::ListConnections(profile_dir);
  if (options.yes) {
    if (connections.empty()) SetUpFailed(options, screen::ErrorNoProfile(kConnectionsDir));
    // Which of several to publish with is the user's choice, never a guess.
    if (connections.size() > 1) {
      UsageFailed(std::to_string(connections.size()) + " profiles in " + kConnectionsDir +
                  ": name one with --profile NAME");
    }
    return connections.front();
  }

  std::string connection;
  std::string selection;
  if (connections.empty()) {
    screen::PrintCommandLegend(false);
    NewConnectionFile(profile_dir, kConnectionsDir);
  } else if (connections.size() == 1) {
    screen::PrintCommandLegend(true);
    accepted.insert("");
    connection = connections.front();
    screen::OneConnection(connection);
    selection = input::InputSelection(accepted);
  } else {
    screen::PrintCommandLegend(true);
    screen::HeaderConnections();
    std::map<std::string, std::string> by_number;
    for (std::size_t k = 1; k <= connections.size(); ++k) {
      const std::string number = std::to_string(k);
      accepted.insert(number);
      by_number[number] = connections[k - 1];
      screen::Write(" " + number + " : " + EscapeControls(connections[k - 1]) + "\n");
    }
    screen::FooterConnections();
    selection = input::InputSelection(accepted);
    if (auto chosen = by_number.find(selection); chosen != by_number.end()) connection = chosen->second;
  }
  if (selection == "n") NewConnectionFile(profile_dir, kConnectionsDir);
  return connection;
}

// --protect-password --profile NAME. A failure shows its frame and ends with
// status 2, without a wait for Enter.
int ProtectPassword(const cli::Options& options) {
  if (!platform::CanProtectSecrets()) {
    platform::WriteOutput(platform::OutputStream::kError,
                          "quillMarten: " + screen::ProtectPasswordIsForWindows() + "\n");
    return cli::kExitSetUpFailed;
  }
  cli::Options no_wait = options;
  no_wait.yes = true;
  const fs::path profile_dir = ProfileDirectory(no_wait);
  if (auto failure = ProtectProfilePassword(profile_dir / platform::PathFromText(*options.profile))) {
    SetUpFailed(no_wait, failure->message, failure->error);
  }
  return 0;
}

void PrintBanner() { screen::PrintStart("brambleTorque", "quillMarten", "            " + std::string(cli::kVersion)); }

int Run(const cli::Options& options) {
  // A run that asks nothing settles its profile before it shows anything, so
  // that a usage error stands alone.
  if (!options.yes) PrintBanner();
  const fs::path profile_dir = ProfileDirectory(options);
  std::set<std::string> accepted{"n"};
  const std::string connection = ChooseProfile(options, profile_dir, accepted);
  if (options.yes && !options.quiet) PrintBanner();

  std::variant<LoadedRelease, LoadFailure> loaded = TryLoadAll(profile_dir / platform::PathFromText(connection));
  if (const LoadFailure* failure = std::get_if<LoadFailure>(&loaded)) {
    SetUpFailed(options, screen::LoadFailureText(*failure), failure->error);
  }
  LoadedRelease& release = std::get<LoadedRelease>(loaded);
  const Profile& profile = release.profile;
  const std::string release_name = local::LastElement(profile.local_release_path);
  const std::string size = local::DirSizeMB(platform::PathFromText(profile.local_release_path));
  const std::string shown_name = EscapeControls(connection);
  if (options.yes) {
    if (!options.quiet)
      screen::PrintConnectSummary(profile.connection_type, shown_name, release_name, size, profile.host);
  } else {
    screen::PrintConnect(profile.connection_type, shown_name, release_name, size, profile.host);
    accepted.insert("");
    if (input::InputSelection(accepted) == "n") NewConnectionFile(profile_dir, kConnectionsDir);
  }

  // A status line while files go out, on a terminal only: it is erased before
  // every line, so neither the finished screen nor piped output differ.
  std::optional<progress::Meter> meter;
  if (!options.quiet) {
    if (std::optional<std::size_t> width = platform::TerminalWidth()) {
      meter.emplace(
          [](std::string_view text) {
            screen::Write(text);
            screen::Flush();
          },
          *width);
    }
  }
  screen::ScriptReport report({.waits = !options.yes,
                               .quiet = options.quiet,
                               .dry_run = options.dry_run,
                               .summary = options.yes || options.dry_run || options.verify != sync::VerifyMode::kOff},
                              meter ? &*meter : nullptr);
  // Nobody is there to type a key's passphrase when the program may ask nothing.
  sync::RunChoices choices{.dry_run = options.dry_run,
                           .ask_key_passphrase = options.yes ? sync::AskKeyPassphrase() : input::InputKeyPassphrase,
                           .verify = options.verify};
  Result<sync::RunSummary, sync::RunFailure> outcome = sync::RunSynchronisation(
      connection, profile, std::move(release.log), std::move(release.log_bytes), report, choices);
  if (!options.yes) WaitForEnter();
  if (!outcome) return cli::kExitSetUpFailed;
  if (!outcome->up_to_date()) return cli::kExitSomeFailed;
  // A dry run that checks the server tells a watching job whether the server
  // holds the release.
  if (options.dry_run && options.verify != sync::VerifyMode::kOff && outcome->changes_server()) return cli::kExitDrift;
  return cli::kExitUpToDate;
}

}  // namespace

int main(int argc, char** argv) {
  quill::platform::PrepareConsole();
  const std::vector<std::string> arguments = quill::platform::CommandLineArguments(argc, argv);
  Result<quill::cli::Options> options =
      quill::cli::ParseArguments(std::vector<std::string_view>(arguments.begin(), arguments.end()));
  if (!options) UsageFailed(options.error());
  if (options->help || options->version) {
    quill::screen::Write(options->help ? quill::cli::HelpText()
                                       : quill::cli::VersionText(quill::sync::LibraryVersions()));
    quill::screen::Flush();
    return 0;
  }
  const int status = options->protect_password ? ProtectPassword(*options) : Run(*options);
  quill::screen::Flush();
  // Started without arguments, the program ends with status 0 on every path, as it always has.
  return options->scripted ? status : 0;
}
