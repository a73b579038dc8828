// Small local file helpers of the dialogue: whole-file reading, the size of a
// release tree, the profile listing and the writing of an indented profile.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quill::local {

struct FileContent {
  bool exists = false;
  std::string bytes;  // what could be read; empty when the file does not exist
};

// Reads a whole file. A path whose status cannot be read does not exist; a
// file that exists but cannot be read (or a directory) has empty content.
FileContent ReadFile(const std::filesystem::path& path);

// Sums the sizes of the tree at path, links not followed, and renders the
// total as " (N MB)", or "" below one MiB. The first failure stops the walk;
// what was summed until then stands.
std::string DirSizeMB(const std::filesystem::path& path);
// The byte total behind DirSizeMB.
std::int64_t TreeSize(const std::filesystem::path& path);

// The names of the profile files in dir (not directories, extension exactly
// ".json"), in ascending byte order. A listing that fails yields what was read.
std::vector<std::string> ListConnections(const std::filesystem::path& dir);

// JSON indented with one tab per level, without a final line end.
Result<std::string> IndentedJson(const nlohmann::ordered_json& data);

// Why a JSON file was not written: which step failed, and its own words.
struct JsonWriteFailure {
  enum class Step { kEncode, kWrite } step = Step::kEncode;
  std::string error;
};

// Writes data as indented JSON to a new private file at path (never over an
// existing file or through a link); none when it was written.
[[nodiscard]] std::optional<JsonWriteFailure> WriteJsonFileIndent(const nlohmann::ordered_json& data,
                                                                  const std::filesystem::path& path);

// Replaces the file at path with bytes in one step, through a new private
// file beside it (readable by its owner alone, as new profiles are).
Status ReplacePrivateFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quill::local
