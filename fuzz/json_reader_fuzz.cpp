// The JSON reader takes profiles, the local release log and the server's copy
// of it: whatever the bytes, it returns a value or an error text on one line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "profile/json_reader.h"

namespace {

template <class T>
void CheckOutcome(const quill::Result<T>& result) {
  if (!result.ok() && result.error().find('\n') != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckOutcome(quill::ParseProfile(text));
  CheckOutcome(quill::ParseReleaseLog(text));
  return 0;
}
