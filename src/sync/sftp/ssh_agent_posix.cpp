/*
 * Tries the running SSH agent's keys through libssh and passes its code back unchanged. On a
 * denial or a partial success, failure is worded by whether SSH_AUTH_SOCK is set.
 */
#include "local/platform.h"
#include "sync/sftp/ssh_agent.h"

namespace quill::sync {

int AuthenticateWithAgent(ssh_session session, const std::string& user, std::string& failure) {
  const int auth = ssh_userauth_agent(session, nullptr);
  if (auth == SSH_AUTH_DENIED || auth == SSH_AUTH_PARTIAL) {
    failure = !platform::EnvironmentVariable("SSH_AUTH_SOCK")
                  ? "no password or key file is set, and no SSH agent is running (SSH_AUTH_SOCK is not set)"
                  : "the server accepted none of the SSH agent's keys for " + user;
  }
  return auth;
}

}  // namespace quill::sync
