// Where the user's OpenSSH known_hosts file lives, as ssh itself looks for it.
#pragma once

#include <string>

namespace quill::sync {

// POSIX: <home directory of the user>/.ssh/known_hosts, the home directory
// taken from the user database (no environment variable is read).
// Windows: <user profile folder>\.ssh\known_hosts.
// Empty when the location cannot be found.
std::string UserKnownHostsPath();

}  // namespace quill::sync
