// quillMarten: publishes a site's release to its web server over SFTP or FTP.
// The start-up dialogue: banner, choice of a connection profile (or creation
// of a new one), loading and checking it, the summary and the confirmation,
// then one synchronisation run.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/outside_text.h"
#include "console/console_report.h"
#include "console/input.h"
#include "console/screen.h"
#include "local/fatal_exit.h"
#include "local/files.h"
#include "local/path_text.h"
#include "local/platform.h"
#include "profile/load.h"
#include "profile/new_profile.h"
#include "sync/run.h"

namespace {

namespace fs = std::filesystem;
using namespace quill;

constexpr const char* kConnectionsDir = "connections";

// The profile directory beside the executable, made on the first start.
fs::path ProfileDirectory() {
  Result<fs::path> executable = platform::ExecutablePath();
  if (!executable) ExitWithMessage("Error: failed to get the program working path\n", executable.error());
  fs::path profile_dir = executable->parent_path() / kConnectionsDir;
  if (platform::StatusOf(profile_dir) == platform::PathState::kMissing) {
    Status made = platform::MakePrivateDirectory(profile_dir);
    if (!made) ExitWithMessage(screen::ErrorMakingDir(kConnectionsDir), made.error());
    screen::PrintCommandLegend(false);
    NewConnectionFile(profile_dir, kConnectionsDir);
  }
  return profile_dir;
}

void Run() {
  screen::PrintStart("brambleTorque", "quillMarten", "            v0.3");
  const fs::path profile_dir = ProfileDirectory();

  const std::vector<std::string> connections = local::ListConnections(profile_dir);
  std::set<std::string> accepted{"n"};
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

  LoadedRelease release = LoadAll(profile_dir / platform::PathFromText(connection));
  const Profile& profile = release.profile;
  const std::string release_name = local::LastElement(profile.local_release_path);
  const std::string size = local::DirSizeMB(platform::PathFromText(profile.local_release_path));
  screen::PrintConnect(profile.connection_type, connection, release_name, size, profile.host);

  accepted.insert("");
  if (input::InputSelection(accepted) == "n") NewConnectionFile(profile_dir, kConnectionsDir);

  screen::ConsoleReport report;
  (void)sync::RunSynchronisation(connection, profile, release.log, release.log_bytes, report);
  WaitForEnter();
}

}  // namespace

int main() {
  quill::platform::PrepareConsole();
  Run();
  quill::screen::Flush();
  return 0;
}
