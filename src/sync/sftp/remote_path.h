// Paths of entries found by a remote tree walk: "/"-separated, joined and
// cleaned so that the same remote place always gets the same text.
#pragma once

#include <string>
#include <string_view>

namespace quill::sync {

// The shortest equivalent of path: doubled "/" and "." segments removed, ".."
// resolved against the segment before it (and dropped at the root), no
// trailing "/". An empty result becomes ".".
std::string CleanRemotePath(std::string_view path);

// parent + "/" + name, cleaned; an empty part is left out ("" and "x" give
// "x"), and two empty parts give "".
std::string JoinRemotePath(std::string_view parent, std::string_view name);

}  // namespace quill::sync
