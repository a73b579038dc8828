// Logging in with the keys of a running SSH agent. libssh finds an agent
// through SSH_AUTH_SOCK on POSIX systems only, so the Windows build has none.
#pragma once

#include <libssh/libssh.h>

#include <string>

namespace quill::sync {

// The outcome as libssh gives it; on a refusal, failure says why on one line
// (user is "user '<name>'").
int AuthenticateWithAgent(ssh_session session, const std::string& user, std::string& failure);

}  // namespace quill::sync
