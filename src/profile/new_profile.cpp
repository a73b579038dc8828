#include "profile/new_profile.h"

#include <string>

#include "console/input.h"
#include "console/screen.h"
#include "local/fatal_exit.h"
#include "local/files.h"
#include "local/path_text.h"

namespace quill {

nlohmann::ordered_json ProfileJson(const ConfData& conf) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["LocalReleasePath"] = conf.LocalReleasePath;
  json["ConnectionType"] = conf.ConnectionType;
  json["Host"] = conf.Host;
  json["Port"] = conf.Port;
  json["Username"] = conf.Username;
  json["Password"] = conf.Password;
  json["RemotetDirectory"] = conf.RemotetDirectory;
  return json;
}

void NewConnectionFile(const std::filesystem::path& dir, std::string_view shownDir) {
  screen::NewConnectionType();
  ConfData conf;
  if (input::InputSelection({"1", "2"}) == "1") {
    conf.ConnectionType = StrFTP;
    conf.Port = 21;
  } else {
    conf.ConnectionType = StrSFTP;
    conf.Port = 22;
  }
  screen::NewConnectionName(conf.ConnectionType);
  input::ConnectionName name = input::InputConnectionName(dir);
  local::WriteJsonFileIndent(ProfileJson(conf), name.filePath);
  std::string shownFile = std::string(shownDir) + local::PathSeparator() + name.fileName;
  ExitOnEvent(screen::ConfigConnectionCreated(conf.ConnectionType, shownFile));
}

}  // namespace quill
