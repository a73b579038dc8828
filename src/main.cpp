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
  if (!executable) ExitOnEvent("Error: failed to get the program working path\n", executable.error());
  fs::path configPath = executable->parent_path() / kConnectionsDir;
  if (platform::StatusOf(configPath) == platform::PathState::kMissing) {
    Status made = platform::MakePrivateDirectory(configPath);
    if (!made) ExitOnEvent(screen::ErrorMakingDir(kConnectionsDir), made.error());
    screen::GlobalCmd(false);
    NewConnectionFile(configPath, kConnectionsDir);
  }
  return configPath;
}

void Run() {
  screen::PrintStart("brambleTorque", "quillMarten", "            v0.3");
  const fs::path configPath = ProfileDirectory();

  const std::vector<std::string> connections = local::ListConnections(configPath);
  std::set<std::string> whiteList{"n"};
  std::string connection;
  std::string selection;
  if (connections.empty()) {
    screen::GlobalCmd(false);
    NewConnectionFile(configPath, kConnectionsDir);
  } else if (connections.size() == 1) {
    screen::GlobalCmd(true);
    whiteList.insert("");
    connection = connections.front();
    screen::OneConnection(connection);
    selection = input::InputSelection(whiteList);
  } else {
    screen::GlobalCmd(true);
    screen::HeaderConnections();
    std::map<std::string, std::string> nameList;
    for (std::size_t k = 1; k <= connections.size(); ++k) {
      const std::string number = std::to_string(k);
      whiteList.insert(number);
      nameList[number] = connections[k - 1];
      screen::Write(" " + number + " : " + EscapeControls(connections[k - 1]) + "\n");
    }
    screen::FooterConnections();
    selection = input::InputSelection(whiteList);
    if (auto chosen = nameList.find(selection); chosen != nameList.end()) connection = chosen->second;
  }
  if (selection == "n") NewConnectionFile(configPath, kConnectionsDir);

  LoadedRelease release = LoadAll(configPath / platform::PathFromText(connection));
  const ConfData& conf = release.conf;
  const std::string releaseDir = local::LastElement(conf.LocalReleasePath);
  const std::string size = local::DirSizeMB(platform::PathFromText(conf.LocalReleasePath));
  screen::PrintConnect(conf.ConnectionType, connection, releaseDir, size, conf.Host);

  whiteList.insert("");
  if (input::InputSelection(whiteList) == "n") NewConnectionFile(configPath, kConnectionsDir);

  sync::RunSynchronisation(connection, conf, release.log, release.logbyte);
}

}  // namespace

int main() {
  quill::platform::PrepareConsole();
  Run();
  quill::screen::Flush();
  return 0;
}
