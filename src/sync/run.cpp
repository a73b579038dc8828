#include "sync/run.h"

namespace quill::sync {

// Filled in by the engine; until then a confirmed run does nothing.
void RunSynchronisation(const std::string&, const ConfData&, const ReleaseLog&, const std::string&) {}

}  // namespace quill::sync
