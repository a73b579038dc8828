// Remote path texts as the walks yield them: "/"-separated, joined and
// cleaned lexically (no server is asked what ".." means).
#pragma once

#include <string>
#include <string_view>

namespace quill::sync {

// The shortest equivalent path: doubled "/" collapsed, "." removed, ".."
// taken back with the element before it (at the root it stays the root); no
// trailing "/" except for the root; "." for an empty result.
std::string CleanPath(std::string_view path);

// Whether a name from a directory listing names one entry inside that
// directory: not empty, not "." or "..", and free of "/", "\\", NUL, CR and
// LF (a separator would reach another directory; a line break would split a
// command or a screen line). Both transports drop any other name.
bool IsPlainName(std::string_view name);

// parent + "/" + name, cleaned; an empty side is left out.
std::string JoinPath(std::string_view parent, std::string_view name);

}  // namespace quill::sync
