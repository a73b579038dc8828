// The words of a profile or release log that cannot be used.
#pragma once

#include <string>

#include "profile/load.h"

namespace quill::screen {

// The message of the fatal exit for failure; the reader's own words, when
// there are any, are failure.error, shown beneath it.
std::string LoadFailureText(const LoadFailure& failure);

}  // namespace quill::screen
