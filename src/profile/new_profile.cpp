/*
 * Builds the skeleton profile as an ordered JSON object, so its keys come out in the order they
 * are assigned here.
 */
#include "profile/new_profile.h"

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

}  // namespace quill
