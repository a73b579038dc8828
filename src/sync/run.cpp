#include "sync/run.h"

#include "console/secret_input.h"
#include "console/screen.h"
#include "local/platform.h"
#include "profile/log_path_safety.h"
#include "sync/dry_run_remote.h"
#include "sync/engine.h"
#include "sync/ftp/ftp_remote.h"
#include "sync/server_log.h"
#include "sync/sftp/known_hosts_path.h"
#include "sync/sftp/sftp_connect.h"

namespace quill::sync {

namespace {

// A key file's passphrase: from the environment, for runs nobody watches,
// else typed at the console without being shown, when someone is there.
std::optional<std::string> KeyPassphrase(const std::string& key_file, bool may_ask) {
  if (auto passphrase = platform::EnvironmentVariable(kKeyPassphraseVariable)) return passphrase;
  if (!may_ask) return std::nullopt;
  return input::InputSecret(screen::KeyPassphrasePrompt(QuotedForScreen(key_file)));
}

}  // namespace

Result<RunSummary, RunFailure> RunSynchronisation(const std::string& profile_file, const Profile& conf,
                                                  const ReleaseLog& log, const std::string& log_bytes,
                                                  RunReport& report, const RunChoices& choices) {
  ConnectParams params;
  params.host = conf.host;
  params.port = conf.port;
  params.username = conf.username;
  params.password = conf.password;
  params.profile_file = profile_file;
  const bool ftp = conf.connection_type == kFtpType || conf.connection_type == kFtpsType;
  if (conf.connection_type == kFtpsType) {
    params.tls = true;
    params.tls_fingerprint = conf.tls_fingerprint;
  }
  if (!ftp) {
    params.known_hosts = UserKnownHostsPath();
    params.private_key_file = conf.private_key_file;
    params.key_passphrase = [may_ask = choices.may_ask](const std::string& key_file) {
      return KeyPassphrase(key_file, may_ask);
    };
  }

  Engine engine(RunInputs{profile_file, conf, log, log_bytes}, DecodeServerLog);
  return engine.Run(
      [&] {
        Connection connection = ftp ? ConnectFtp(params) : ConnectSftp(params);
        if (choices.dry_run && connection.remote) {
          connection.remote = std::make_unique<DryRunRemote>(std::move(connection.remote));
        }
        return connection;
      },
      report);
}

}  // namespace quill::sync
