// The words of what a run reports as facts: its error-list entries and the
// message of the condition that ended it.
#pragma once

#include <string>

#include "sync/run_report.h"

namespace quill::screen {

// The error-list entry of a failed operation ("<label> file: <path>\n   <error>").
std::string ErrorListEntry(const sync::FailedOperation& failed);

// The framed message of a condition that ended a run.
std::string FatalMessage(const sync::RunFailure& failure);

}  // namespace quill::screen
