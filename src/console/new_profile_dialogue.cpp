/*
 * Runs the new-profile dialogue in a fixed order: the type prompt, then the name prompt, then the
 * write, then the exit with the created message. Each step's answer feeds the next step, and both
 * the failure path and the success path end the process.
 */
#include "console/new_profile_dialogue.h"

#include <optional>
#include <string>

#include "console/fatal_exit.h"
#include "console/input.h"
#include "console/screen.h"
#include "local/files.h"
#include "local/path_text.h"
#include "local/platform.h"
#include "profile/new_profile.h"

namespace quill {

void NewConnectionFile(const std::filesystem::path& dir, std::string_view shown_dir) {
  screen::NewConnectionType();
  Profile conf;
  // Only "1" and "2" are accepted, so every answer other than "1" means SFTP; 21 and 22 are the
  // ports written into the skeleton.
  if (input::InputSelection({"1", "2"}) == "1") {
    conf.connection_type = kFtpType;
    conf.port = 21;
  } else {
    conf.connection_type = kSftpType;
    conf.port = 22;
  }
  screen::NewConnectionName(conf.connection_type);
  input::ConnectionName name = input::InputConnectionName(dir);
  if (std::optional<local::JsonWriteFailure> failure = local::WriteJsonFileIndent(ProfileJson(conf), name.file_path)) {
    // The failure step decides which label the message carries: encoding the JSON or writing the
    // file.
    const char* what =
        failure->step == local::JsonWriteFailure::Step::kEncode ? "MarshalIndent(sys)" : "WriteFile(sys)";
    ExitWithMessage(screen::ErrorJsonSys(what, platform::PathText(name.file_path)), failure->error);
  }
  // The path shown to the user is built from shown_dir, not from the real directory.
  std::string shown_file = std::string(shown_dir) + local::PathSeparator() + name.file_name;
  ExitWithMessage(screen::ConfigConnectionCreated(conf.connection_type, shown_file));
}

}  // namespace quill
