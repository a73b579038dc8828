// Directory listings: MLSD lines (machine facts) and LIST lines in the Unix
// "ls -l" and the DOS/IIS formats.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quill::sync::ftp {

enum class ListedKind { kFile, kDirectory, kLink, kOther };

struct ListedEntry {
  std::string name;
  ListedKind kind;
  // The size in bytes, where the line gives one (MLSD's "size" fact, the
  // size column of LIST); for a link, the link's own.
  std::optional<std::uint64_t> size = std::nullopt;
};

enum class ListingFormat { kMlsd, kList };

// One line of a listing; nothing for lines that name no entry (a "total"
// line, an unknown format, the "." and ".." entries) and for names that are
// not plain names of one entry (see IsPlainName).
std::optional<ListedEntry> ParseMlsdLine(std::string_view line);
std::optional<ListedEntry> ParseListLine(std::string_view line);

// A whole listing as sent over the data connection, in the server's order;
// an error beyond kMaxListingEntries entries.
Result<std::vector<ListedEntry>> ParseListing(std::string_view data, ListingFormat format);

}  // namespace quill::sync::ftp
