#include "sync/run.h"

#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "local/platform.h"
#include "sync/dry_run_remote.h"
#include "sync/engine.h"
#include "sync/ftp/ftp_remote.h"
#include "sync/server_log.h"
#include "sync/sftp/sftp_connect.h"

namespace quill::sync {

namespace {

// A key file's passphrase: from the environment, for runs nobody watches,
// else asked for, when someone is there.
std::optional<std::string> KeyPassphrase(const std::string& key_file, const AskKeyPassphrase& ask) {
  if (auto passphrase = platform::EnvironmentVariable(kKeyPassphraseVariable)) return passphrase;
  if (!ask) return std::nullopt;
  return ask(key_file);
}

// The passphrase is asked for once per key file, whichever of the run's
// sessions (each on its own thread) needs it first; the others wait for it.
class PassphraseOnce {
 public:
  explicit PassphraseOnce(AskKeyPassphrase ask) : ask_(std::move(ask)) {}
  std::optional<std::string> operator()(const std::string& key_file) {
    std::lock_guard lock(mutex_);
    auto it = known_.find(key_file);
    if (it == known_.end()) {
      const PoolClock::time_point asking = PoolClock::now();
      it = known_.emplace(key_file, KeyPassphrase(key_file, ask_)).first;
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
  AskKeyPassphrase ask_;
  std::mutex mutex_;
  std::map<std::string, std::optional<std::string>> known_;
  PoolClock::duration time_asked_{};
};

// What a run needs of each transport: how a connection is opened with the
// profile's settings, and how many sessions it keeps unless the profile
// says otherwise.
struct Transport {
  std::string_view type;  // the profile's ConnectionType
  // Opens connections for the profile: called once per run, the connector
  // it gives once per connection.
  Connector (*connector)(const Profile& conf, ConnectParams params, const RunChoices& choices, RunInputs& inputs);
  std::int64_t default_sessions;  // connections of their own
  std::int64_t default_lanes;     // sessions on the first's connection, where the transport has them
};

Connector FtpConnector(const Profile&, ConnectParams params, const RunChoices&, RunInputs&) {
  // Later sessions take what the first login learnt of the server.
  auto known = std::make_shared<ftp::KnownLogin>();
  return [params = std::move(params), known] { return ConnectFtp(params, *known); };
}

Connector FtpsConnector(const Profile& conf, ConnectParams params, const RunChoices& choices, RunInputs& inputs) {
  params.tls = true;
  params.tls_fingerprint = conf.tls_fingerprint;
  return FtpConnector(conf, std::move(params), choices, inputs);
}

Connector SftpConnector(const Profile& conf, ConnectParams params, const RunChoices& choices, RunInputs& inputs) {
  params.known_hosts = platform::UserKnownHostsPath();
  params.private_key_file = conf.private_key_file;
  auto once = std::make_shared<PassphraseOnce>(choices.ask_key_passphrase);
  params.key_passphrase = [once](const std::string& key_file) { return (*once)(key_file); };
  inputs.time_asking_user = [once] { return once->TakeTimeAsked(); };
  return [params = std::move(params)] { return ConnectSftp(params); };
}

// Every connection type a profile may name; the first entry whose type the
// profile names is used, and SFTP when none is.
constexpr Transport kTransports[] = {
    {kFtpType, FtpConnector, kDefaultFtpConnections, kDefaultFtpConnections},
    {kFtpsType, FtpsConnector, kDefaultFtpConnections, kDefaultFtpConnections},
    {kSftpType, SftpConnector, kDefaultSftpConnections, kDefaultSftpLanes},
};

const Transport& TransportFor(const std::string& type) {
  for (const Transport& transport : kTransports) {
    if (transport.type == type) return transport;
  }
  return kTransports[std::size(kTransports) - 1];
}

// How many sessions the run may keep: the profile's number, else the
// transport's; a dry run changes nothing, so one session does.
std::size_t MaxSessions(const Profile& conf, std::int64_t fallback, const RunChoices& choices) {
  if (choices.dry_run) return 1;
  return static_cast<std::size_t>(conf.connections ? *conf.connections : fallback);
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
  const Transport& transport = TransportFor(conf.connection_type);
  RunInputs inputs;
  Connector connect = transport.connector(conf, std::move(params), choices, inputs);
  if (choices.dry_run) {
    connect = [connect = std::move(connect)] {
      Connection connection = connect();
      if (connection.remote) connection.remote = std::make_unique<DryRunRemote>(std::move(connection.remote));
      return connection;
    };
  }
  inputs.profile_file = profile_file;
  inputs.profile = conf;
  inputs.local_log = log;
  inputs.log_bytes = log_bytes;
  inputs.max_sessions = MaxSessions(conf, transport.default_sessions, choices);
  inputs.max_lanes = MaxSessions(conf, transport.default_lanes, choices);
  inputs.verify = choices.verify;
  Engine engine(std::move(inputs), DecodeServerLog);
  return engine.Run(connect, report);
}

}  // namespace quill::sync
