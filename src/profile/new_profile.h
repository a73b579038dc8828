// The new-profile dialogue: asks for the connection type and a name, writes a
// skeleton profile to be filled in with a text editor, and ends the program.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

#include "profile/records.h"

namespace quill {

// The profile as a JSON object, keys in the record's field order.
nlohmann::ordered_json ProfileJson(const Profile& conf);

// dir is the profile directory; shown_dir the short name the user sees for it.
[[noreturn]] void NewConnectionFile(const std::filesystem::path& dir, std::string_view shown_dir);

}  // namespace quill
