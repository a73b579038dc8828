// A new profile as its file holds it: the skeleton the new-profile dialogue
// writes for the user to fill in.
#pragma once

#include <nlohmann/json.hpp>

#include "profile/records.h"

namespace quill {

// The profile as a JSON object, keys in the record's field order.
nlohmann::ordered_json ProfileJson(const Profile& conf);

}  // namespace quill
