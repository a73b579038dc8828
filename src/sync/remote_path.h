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

// parent + "/" + name, cleaned; an empty side is left out.
std::string JoinPath(std::string_view parent, std::string_view name);

}  // namespace quill::sync
