// The answers the user types at the prompts: read one line, clean it up,
// lower-case it, and test it against the answers a prompt accepts. "q" quits
// at every prompt, and so does the end of input, so that a closed input can
// never make a prompt repeat without end.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quill::input {

// Removes Unicode white space from both ends and turns every inner run of
// tabs, line feeds, form feeds, carriage returns and spaces into one space.
std::string CleanAnswer(std::string_view line);

// Lower-cases each character by its simple (one-to-one) Unicode mapping.
// Bytes that are not valid UTF-8 stay as they are.
std::string SimpleLowerCase(std::string_view text);

// Reads one line (up to and including "\n", or up to the end of input) and
// cleans it up. Empty when the input ended before a single byte was read.
std::optional<std::string> ReadInputLine(std::FILE* in = stdin);

// Returns the first answer, cleaned and lower-cased, that is in check (which
// holds lower-case texts; "" stands for Enter alone). Anything else prints the
// wrong-input line and reads again. "q" and the end of input say goodbye and
// end the process with status 0.
std::string InputSelection(const std::set<std::string>& check, std::FILE* in = stdin);

struct ConnectionName {
  std::string file_name;            // the typed name, cleaned and lower-cased, with ".json"
  std::filesystem::path file_path;  // dir joined with file_name
};

// Reads the name of a new profile until one is typed under which nothing
// exists yet in dir. An empty name prints the wrong-input line, a taken one
// says so; both read again. "q" and the end of input end the process as above.
ConnectionName InputConnectionName(const std::filesystem::path& dir, std::FILE* in = stdin);

}  // namespace quill::input
