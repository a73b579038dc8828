// Text that comes from outside the program (server replies, names in a
// listing, paths from a log) on its way to the screen: control characters
// written out, and the password taken out of whatever a server repeats.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quill {

// Whether a tab is written out as \t or left as the whitespace it is.
enum class Tabs { kEscaped, kKept };

// The text with every byte that a terminal would act on written as a visible
// escape: C0 controls and DEL as \n, \r, \t or \xHH, the C1 controls
// (U+0080..U+009F) and bytes that are not UTF-8 as \xHH per byte. Everything
// else, backslashes included, stays as it is. Shown this way, a screen line
// is always one line, and no name can move the cursor or recolour the screen.
// A tab only moves the cursor to the next tab stop: where a "\t" would pass
// for a backslash the user typed (C:\temp read as C:<TAB>emp), it is kept.
std::string EscapeControls(std::string_view text, Tabs tabs = Tabs::kEscaped);

// A message quotes an outside text (a name, a path, a value) whole up to this
// many characters; a longer one is cut there and marked, so that a 100 KB
// argument or profile value cannot bury the message.
inline constexpr std::size_t kMaxQuotedCharacters = 256;
inline constexpr std::string_view kCutMark = "...";

// The text cut after kMaxQuotedCharacters characters, kCutMark after the cut;
// a shorter text stays as it is. A character is a UTF-8 sequence (a byte
// that begins none counts as one), and none is split.
std::string Shortened(std::string_view text);

// An outside text as a message quotes it: Shortened, then EscapeControls.
std::string QuotedInMessage(std::string_view text, Tabs tabs = Tabs::kEscaped);

// The text with every occurrence of secret replaced by "***". Servers that
// repeat what they were sent (PASS in a refusal, an echo of the last command)
// must not put the password on screen.
std::string MaskSecret(std::string_view text, std::string_view secret);
// The same for the lines of a reply joined by one blank: the secret is
// masked also where a server broke the line inside it.
std::string MaskSecretAcrossJoins(std::string_view text, std::string_view secret);

}  // namespace quill
