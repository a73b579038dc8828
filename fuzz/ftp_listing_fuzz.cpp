// Directory listings come from the server: whatever they hold, every entry
// that comes out names one entry inside the listed directory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/ftp/listing.h"
#include "sync/remote_path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto format : {quill::sync::ftp::ListingFormat::kMlsd, quill::sync::ftp::ListingFormat::kList}) {
    auto entries = quill::sync::ftp::ParseListing(text, format);
    if (!entries.ok()) continue;
    for (const auto& entry : *entries) {
      if (!quill::sync::IsPlainName(entry.name)) std::abort();
    }
  }
  return 0;
}
