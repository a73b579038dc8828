#include "sync/sftp/ssh_agent.h"

namespace quill::sync {

int AuthenticateWithAgent(ssh_session, const std::string&, std::string& failure) {
  // libssh reaches agents through a Unix socket only: neither OpenSSH's agent
  // pipe nor Pageant.
  failure = "no password or key file is set, and the SSH agent cannot be reached on Windows: set \"PrivateKeyFile\"";
  return SSH_AUTH_DENIED;
}

}  // namespace quill::sync
