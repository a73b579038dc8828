// Reading a secret (a key's passphrase) at the console: the typed characters
// are not shown, and the text never passes through the screen module.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace quill::input {

// Shows prompt, reads one line with echo off when the input is a terminal,
// and returns it without its line end; nothing when the input has ended.
std::optional<std::string> InputSecret(std::string_view prompt, std::FILE* in = stdin);

// Asks for the passphrase of the private key in key_file, as InputSecret.
std::optional<std::string> InputKeyPassphrase(const std::string& key_file);

}  // namespace quill::input
