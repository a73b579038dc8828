// Text that comes from outside the program (server replies, names in a
// listing, paths from a log) on its way to the screen: control characters
// written out, and the password taken out of whatever a server repeats.
#pragma once

#include <string>
#include <string_view>

namespace quill {

// The text with every byte that a terminal would act on written as a visible
// escape: C0 controls and DEL as \n, \r, \t or \xHH, the C1 controls
// (U+0080..U+009F) and bytes that are not UTF-8 as \xHH per byte. Everything
// else, backslashes included, stays as it is. Shown this way, a screen line
// is always one line, and no name can move the cursor or recolour the screen.
std::string EscapeControls(std::string_view text);

// The text with every occurrence of secret replaced by "***". Servers that
// repeat what they were sent (PASS in a refusal, an echo of the last command)
// must not put the password on screen.
std::string MaskSecret(std::string_view text, std::string_view secret);
// The same for the lines of a reply joined by one blank: the secret is
// masked also where a server broke the line inside it.
std::string MaskSecretAcrossJoins(std::string_view text, std::string_view secret);

}  // namespace quill
