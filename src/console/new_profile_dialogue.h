// The new-profile dialogue: asks for the connection type and a name, writes a
// skeleton profile to be filled in with a text editor, and ends the program.
#pragma once

#include <filesystem>
#include <string_view>

namespace quill {

// dir is the profile directory; shown_dir the short name the user sees for it.
[[noreturn]] void NewConnectionFile(const std::filesystem::path& dir, std::string_view shown_dir);

}  // namespace quill
