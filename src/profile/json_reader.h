// The one JSON reader of the program, for connection profiles and for release
// logs (the local one and the server's copy). Its rules:
//  - members are applied in document order, so a later duplicate key wins;
//  - a key names a field by its exact name, otherwise regardless of letter
//    case; keys that name no field are skipped with their whole value;
//  - null leaves a field as it was (a null log entry is an empty entry, a
//    top-level null an empty record or log);
//  - a value of the wrong type is an error: a port must be a whole number
//    within 64 bits, without fraction or exponent;
//  - the text must be exactly one JSON value; a byte-order mark is an error.
// An error text is the reader's description with its line and column, on one line.
#pragma once

#include <string_view>

#include "base/result.h"
#include "profile/records.h"

namespace quill {

Result<Profile> ParseProfile(std::string_view text);
Result<ReleaseLog> ParseReleaseLog(std::string_view text);

// The profile key (as in the file's documented form, "Password") that a key
// of a profile file fills; empty for a key that fills none.
std::string_view ProfileFieldOf(std::string_view key);

}  // namespace quill
