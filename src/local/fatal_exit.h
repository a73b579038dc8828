// The fatal exit: a framed message, the error's own text when there is one, a
// wait for Enter, and the end of the process with status 0.
#pragma once

#include <optional>
#include <string_view>

namespace quill {

[[noreturn]] void ExitOnEvent(std::string_view message, std::optional<std::string_view> os_err = std::nullopt);

}  // namespace quill
