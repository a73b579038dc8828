// The way out of the start-up dialogue: a framed message, the error's own text
// when there is one, a wait for Enter, and the end of the process.
#pragma once

#include <optional>
#include <string_view>

namespace quill {

// Prints the exit prompt, then waits for Enter (or the end of input); what was
// typed is ignored.
void WaitForEnter();

[[noreturn]] void ExitWithMessage(std::string_view message, std::optional<std::string_view> os_err = std::nullopt);

}  // namespace quill
