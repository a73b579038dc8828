#include "sync/run.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "console/secret_input.h"
#include "console/screen.h"
#include "local/platform.h"
#include "profile/log_path_safety.h"
#include "sync/dry_run_remote.h"
#include "sync/engine.h"
#include "sync/ftp/ftp_remote.h"
#include "sync/server_log.h"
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

// The passphrase is asked for once per key file, whichever of the run's
// sessions (each on its own thread) needs it first; the others wait for it.
class PassphraseOnce {
 public:
  explicit PassphraseOnce(bool may_ask) : may_ask_(may_ask) {}
  std::optional<std::string> operator()(const std::string& key_file) {
    std::lock_guard lock(mutex_);
    auto it = known_.find(key_file);
    if (it == known_.end()) {
      const PoolClock::time_point asking = PoolClock::now();
      it = known_.emplace(key_file, KeyPassphrase(key_file, may_ask_)).first;
      time_asked_ += PoolClock::now() - asking;
    }
    return it->second;
  }
  // How long the user was asked for, since the last call.
  PoolClock::duration TakeTimeAsked() {
    std::lock_guard lock(mutex_);
    return std::exchange(time_asked_, PoolClock::duration{});
  }

 private:
  bool may_ask_;
  std::mutex mutex_;
  std::map<std::string, std::optional<std::string>> known_;
  PoolClock::duration time_asked_{};
};

// How many sessions the run may keep: the profile's number, else the
// default of its kind; a dry run changes nothing, so one session does.
std::size_t MaxSessions(const Profile& conf, bool ftp, const RunChoices& choices) {
  if (choices.dry_run) return 1;
  if (conf.connections > 0) return static_cast<std::size_t>(conf.connections);
  return static_cast<std::size_t>(ftp ? kDefaultFtpConnections : kDefaultSftpConnections);
}

// How many sessions the run may keep as lanes of one connection, where the
// transport offers them: the profile's number caps them as it caps
// connections.
std::size_t MaxLanes(const Profile& conf, bool ftp, const RunChoices& choices) {
  if (choices.dry_run) return 1;
  if (conf.connections > 0) return static_cast<std::size_t>(conf.connections);
  return static_cast<std::size_t>(ftp ? kDefaultFtpConnections : kDefaultSftpLanes);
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
  RunInputs inputs;
  if (!ftp) {
    params.known_hosts = platform::UserKnownHostsPath();
    params.private_key_file = conf.private_key_file;
    auto once = std::make_shared<PassphraseOnce>(choices.may_ask);
    params.key_passphrase = [once](const std::string& key_file) { return (*once)(key_file); };
    inputs.time_asking_user = [once] { return once->TakeTimeAsked(); };
  }

  inputs.profile_file = profile_file;
  inputs.profile = conf;
  inputs.local_log = log;
  inputs.log_bytes = log_bytes;
  inputs.max_sessions = MaxSessions(conf, ftp, choices);
  inputs.max_lanes = MaxLanes(conf, ftp, choices);
  inputs.verify = choices.verify;
  ftp::KnownLogin known_login;
  Engine engine(std::move(inputs), DecodeServerLog);
  return engine.Run(
      [&] {
        Connection connection = ftp ? ConnectFtp(params, known_login) : ConnectSftp(params);
        if (choices.dry_run && connection.remote) {
          connection.remote = std::make_unique<DryRunRemote>(std::move(connection.remote));
        }
        return connection;
      },
      report);
}

}  // namespace quill::sync
