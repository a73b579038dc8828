#include "sync/run.h"

#include "console/secret_input.h"
#include "console/screen.h"
#include "local/platform.h"
#include "profile/log_path_safety.h"
#include "sync/engine.h"
#include "sync/ftp/ftp_remote.h"
#include "sync/server_log.h"
#include "sync/sftp/known_hosts_path.h"
#include "sync/sftp/sftp_connect.h"

namespace quill::sync {

namespace {

// A key file's passphrase: from the environment, for runs nobody watches,
// else typed at the console without being shown.
std::optional<std::string> KeyPassphrase(const std::string& key_file) {
  if (auto passphrase = platform::EnvironmentVariable(kKeyPassphraseVariable)) return passphrase;
  return input::InputSecret(screen::KeyPassphrasePrompt(QuotedForScreen(key_file)));
}

}  // namespace

void RunSynchronisation(const std::string& conf_file, const ConfData& conf, const ReleaseLog& log,
                        const std::string& log_bytes) {
  ConnectParams params;
  params.host = conf.Host;
  params.port = conf.Port;
  params.username = conf.Username;
  params.password = conf.Password;
  params.conf_file = conf_file;
  const bool ftp = conf.ConnectionType == StrFTP || conf.ConnectionType == StrFTPS;
  if (conf.ConnectionType == StrFTPS) {
    params.tls = true;
    params.tls_fingerprint = conf.TlsFingerprint;
  }
  if (!ftp) {
    params.known_hosts = UserKnownHostsPath();
    params.private_key_file = conf.PrivateKeyFile;
    params.key_passphrase = KeyPassphrase;
  }

  Engine engine(RunInputs{conf_file, conf, log, log_bytes}, DecodeServerLog);
  engine.Start([&] { return ftp ? ConnectFtp(params) : ConnectSftp(params); });
}

}  // namespace quill::sync
