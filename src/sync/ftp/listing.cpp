/*
 * Turns the bytes of an FTP directory listing into entries with a name, a kind and an optional
 * size. ParseListing splits the data into lines, removes a trailing CR from each, and parses each
 * line either as MLSD facts or as a LIST line. A LIST line goes to the DOS parser when it starts
 * with a digit and to the Unix parser otherwise. Lines that do not parse, or whose names fail
 * IsPlainName, are skipped quietly. The listing fails as a whole once it would exceed
 * kMaxListingEntries.
 */
#include "sync/ftp/listing.h"

#include <array>
#include <cctype>
#include <charconv>

#include "base/ascii.h"
#include "sync/limits.h"
#include "sync/remote_path.h"

namespace quill::sync::ftp {

namespace {

// A name that could lead out of its directory, or split a line, never
// becomes an entry: the server is not trusted to list only its own children.
std::optional<ListedEntry> Entry(std::string_view name, ListedKind kind,
                                 std::optional<std::uint64_t> size = std::nullopt) {
  if (!IsPlainName(name)) return std::nullopt;
  return ListedEntry{std::string(name), kind, size};
}

// Decimal digits that fit: anything else is no size.
std::optional<std::uint64_t> SizeOf(std::string_view digits) {
  std::uint64_t size = 0;
  // from_chars rejects an empty string, a sign and overflow, and the end check turns "12a" into no
  // size.
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return size;
}

bool AllDigits(std::string_view s) {
  // An empty field is not a number, so a year or time with an empty part fails.
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// A blank-separated field of a line and where it ends.
struct Field {
  std::string_view text;
  // One past the field's last character, which is where the next search starts.
  std::size_t end;
};

std::optional<Field> NextField(std::string_view line, std::size_t from) {
  while (from < line.size() && (line[from] == ' ' || line[from] == '\t')) ++from;
  if (from >= line.size()) return std::nullopt;
  std::size_t end = from;
  while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
  return Field{line.substr(from, end - from), end};
}

bool IsMonth(std::string_view s) {
  static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                               "jul", "aug", "sep", "oct", "nov", "dec"};
  for (auto month : kMonths) {
    if (EqualsIgnoringAsciiCase(s, month)) return true;
  }
  return false;
}

// "12:34" or a year.
bool IsTimeOrYear(std::string_view s) {
  // "2023" passes and "123" fails, "12:34" passes and ":34" fails.
  if (AllDigits(s)) return s.size() == 4;
  auto colon = s.find(':');
  return colon != std::string_view::npos && AllDigits(s.substr(0, colon)) && AllDigits(s.substr(colon + 1));
}

std::optional<ListedEntry> ParseUnixLine(std::string_view line) {
  ListedKind kind;
  // ParseListLine has already rejected empty lines, so front() is always valid here.
  switch (line.front()) {
    case '-':
      kind = ListedKind::kFile;
      break;
    case 'd':
      kind = ListedKind::kDirectory;
      break;
    case 'l':
      kind = ListedKind::kLink;
      break;
    default:
      kind = ListedKind::kOther;
      break;
  }
  // The date is "Mon DD HH:MM" or "Mon DD YYYY" after the size; owner and
  // group columns vary between servers, so find the date, not a column.
  std::vector<Field> fields;
  std::size_t pos = 0;
  // The cap of 12 fields limits the work on a long line that never shows a date.
  while (fields.size() < 12) {
    auto field = NextField(line, pos);
    if (!field) break;
    fields.push_back(*field);
    pos = field->end;
    std::size_t n = fields.size();
    // For "-rw-r--r-- 1 owner group 1234 Jan 05 12:34 a b.txt", the check matches at the eighth
    // field with fields "1234 Jan 05 12:34", which gives size 1234 and the name "a b.txt" with its
    // inner blank kept.
    if (n >= 5 && IsTimeOrYear(fields[n - 1].text) && AllDigits(fields[n - 2].text) && IsMonth(fields[n - 3].text) &&
        AllDigits(fields[n - 4].text)) {
      // The name follows the single blank after the date.
      std::size_t name_start = field->end + 1;
      // When the line ends right at the date, name_start is one past the end, and substr would
      // throw.
      if (name_start > line.size()) return std::nullopt;
      std::string_view name = line.substr(name_start);
      if (kind == ListedKind::kLink) {
        // Only links lose their " -> target" part, so a file name that contains " -> " stays
        // whole.
        auto arrow = name.find(" -> ");
        if (arrow != std::string_view::npos) name = name.substr(0, arrow);
      }
      return Entry(name, kind, SizeOf(fields[n - 4].text));
    }
  }
  return std::nullopt;
}

// "MM-DD-YY  HH:MMAM  <DIR>  name" or "MM-DD-YY  HH:MMPM  1234  name".
std::optional<ListedEntry> ParseDosLine(std::string_view line) {
  // For example "01-02-23  03:04PM  <DIR>  docs".
  auto date = NextField(line, 0);
  if (!date) return std::nullopt;
  auto time = NextField(line, date->end);
  if (!time) return std::nullopt;
  auto size = NextField(line, time->end);
  if (!size) return std::nullopt;
  ListedKind kind;
  std::optional<std::uint64_t> bytes;
  // "<DIR>" is matched in any letter case, and a directory gets no size.
  if (EqualsIgnoringAsciiCase(size->text, "<DIR>")) {
    kind = ListedKind::kDirectory;
  } else if (AllDigits(size->text)) {
    kind = ListedKind::kFile;
    bytes = SizeOf(size->text);
  } else {
    return std::nullopt;
  }
  std::size_t name_start = size->end;
  while (name_start < line.size() && line[name_start] == ' ') ++name_start;
  return Entry(line.substr(name_start), kind, bytes);
}

}  // namespace

std::optional<ListedEntry> ParseMlsdLine(std::string_view line) {
  // Only the first blank separates the facts from the name, so the name may contain spaces.
  auto blank = line.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  std::string_view facts = line.substr(0, blank);
  std::string_view name = line.substr(blank + 1);
  ListedKind kind = ListedKind::kOther;
  std::optional<std::uint64_t> size;
  while (!facts.empty()) {
    auto semi = facts.find(';');
    std::string_view fact = facts.substr(0, semi);
    // The last fact needs no trailing ';'.
    facts = semi == std::string_view::npos ? std::string_view() : facts.substr(semi + 1);
    // A size is read whatever the type is, and a malformed size leaves no size.
    if (StartsWithIgnoringAsciiCase(fact, "size=")) size = SizeOf(fact.substr(5));
    if (!StartsWithIgnoringAsciiCase(fact, "type=")) continue;
    std::string_view type = fact.substr(5);
    if (EqualsIgnoringAsciiCase(type, "file")) {
      kind = ListedKind::kFile;
    } else if (EqualsIgnoringAsciiCase(type, "dir")) {
      kind = ListedKind::kDirectory;
    } else if (EqualsIgnoringAsciiCase(type, "cdir") || EqualsIgnoringAsciiCase(type, "pdir")) {
      // The listed directory itself and its parent are never entries.
      return std::nullopt;
    } else if (EqualsIgnoringAsciiCase(type, "OS.unix=symlink") || StartsWithIgnoringAsciiCase(type, "OS.unix=slink")) {
      kind = ListedKind::kLink;
    }
  }
  return Entry(name, kind, size);
}

std::optional<ListedEntry> ParseListLine(std::string_view line) {
  if (line.empty()) return std::nullopt;
  // A DOS line starts with its date, and a Unix line starts with a type letter.
  if (std::isdigit(static_cast<unsigned char>(line.front()))) return ParseDosLine(line);
  return ParseUnixLine(line);
}

Result<std::vector<ListedEntry>> ParseListing(std::string_view data, ListingFormat format) {
  std::vector<ListedEntry> entries;
  while (!data.empty()) {
    auto end = data.find('\n');
    std::string_view line = data.substr(0, end);
    data = end == std::string_view::npos ? std::string_view() : data.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto entry = format == ListingFormat::kMlsd ? ParseMlsdLine(line) : ParseListLine(line);
    if (!entry) continue;
    // The check comes before the push, so exactly kMaxListingEntries entries succeed and the next
    // one is the error; skipped lines never count.
    if (entries.size() == kMaxListingEntries) {
      return Error{"the listing holds more than " + std::to_string(kMaxListingEntries) + " entries",
                   FailureKind::kOutOfBounds};
    }
    entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace quill::sync::ftp
