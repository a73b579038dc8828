// The versions of the libraries the program carries (statically on Windows,
// as the system's on Linux), for --version: one line each.
#pragma once

#include <string>
#include <vector>

namespace quill::sync {

std::vector<std::string> LibraryVersions();

}  // namespace quill::sync
