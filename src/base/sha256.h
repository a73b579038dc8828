// SHA-256 of bytes held whole: to tell a text apart from one no longer kept,
// or to name something by its digest. A collision is beyond reach, so equal
// digests of equal sizes mean equal bytes.
#pragma once

#include <string>
#include <string_view>

namespace quill {

// The digest's 32 bytes; empty when the crypto library fails.
std::string Sha256(std::string_view bytes);

}  // namespace quill
