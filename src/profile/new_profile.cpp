#include "profile/new_profile.h"

#include <string>

#include "console/input.h"
#include "console/screen.h"
#include "local/fatal_exit.h"
#include "local/files.h"
#include "local/path_text.h"

namespace quill {

nlohmann::ordered_json ProfileJson(const Profile& conf) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["LocalReleasePath"] = conf.local_release_path;
  json["ConnectionType"] = conf.connection_type;
  json["Host"] = conf.host;
  json["Port"] = conf.port;
  json["Username"] = conf.username;
  json["Password"] = conf.password;
  json["RemotetDirectory"] = conf.remote_directory;
  return json;
}

void NewConnectionFile(const std::filesystem::path& dir, std::string_view shown_dir) {
  screen::NewConnectionType();
  Profile conf;
  if (input::InputSelection({"1", "2"}) == "1") {
    conf.connection_type = kFtpType;
    conf.port = 21;
  } else {
    conf.connection_type = kSftpType;
    conf.port = 22;
  }
  screen::NewConnectionName(conf.connection_type);
  input::ConnectionName name = input::InputConnectionName(dir);
  local::WriteJsonFileIndent(ProfileJson(conf), name.file_path);
  std::string shown_file = std::string(shown_dir) + local::PathSeparator() + name.file_name;
  ExitWithMessage(screen::ConfigConnectionCreated(conf.connection_type, shown_file));
}

}  // namespace quill
