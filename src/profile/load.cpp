#include "profile/load.h"

#include "base/fingerprint_text.h"
#include "local/files.h"
#include "local/path_text.h"
#include "local/platform.h"
#include "profile/json_reader.h"
#include "profile/log_path_safety.h"
#include "profile/protected_password.h"

namespace quill {

namespace {

constexpr const char* kLogFile = "logrelease.json";

// Whether an SSH agent is there to ask: the variable that leads to one is set.
bool AgentThere(const EnvironmentLookup& environment) {
  const std::optional<std::string_view> variable = platform::SshAgentVariable();
  if (!variable) return false;
  const std::optional<std::string> socket = environment(*variable);
  return socket && !socket->empty();
}

// The first failing check of the profile's fields, in the order users meet them.
// unsealed: why the profile's ProtectedPassword could not be read, when it
// was needed and could not.
std::optional<LoadFailure> CheckProfile(const Profile& conf, const std::string& profile_name, bool agent_there,
                                        const std::optional<std::string>& unsealed) {
  using Kind = LoadFailureKind;
  auto Empty = [&](const char* key) {
    return LoadFailure{.kind = Kind::kEmptyValue, .file = profile_name, .key = key};
  };
  if (conf.local_release_path.empty()) return Empty("LocalReleasePath");
  if (platform::StatusOf(platform::PathFromText(conf.local_release_path)) == platform::PathState::kMissing) {
    return LoadFailure{.kind = Kind::kReleaseNotFound, .file = profile_name, .path = conf.local_release_path};
  }
  if (conf.connection_type.empty()) return Empty("ConnectionType");
  if (conf.connection_type != kFtpType && conf.connection_type != kSftpType && conf.connection_type != kFtpsType) {
    return LoadFailure{.kind = Kind::kConnectionTypeValue,
                       .file = profile_name,
                       .key = "ConnectionType",
                       .value = conf.connection_type};
  }
  if (conf.host.empty()) return Empty("Host");
  if (conf.port < 1) return LoadFailure{.kind = Kind::kPortValue, .file = profile_name};
  if (conf.username.empty()) return Empty("Username");
  if (unsealed) return LoadFailure{.kind = Kind::kProtectedPasswordSealed, .file = profile_name, .error = *unsealed};
  const bool sftp = conf.connection_type == kSftpType;
  // SFTP logs in with the key file when there is one, and with the SSH
  // agent's keys when there is neither a key file nor a password.
  if (conf.password.empty() && !(sftp && !conf.private_key_file.empty())) {
    // A variable that the profile names and that is missing is the fault to
    // report.
    if (!conf.password_env.empty()) {
      return LoadFailure{.kind = Kind::kPasswordEnvNotSet, .file = profile_name, .value = conf.password_env};
    }
    // With no agent to ask, nothing could log in: the profile says so before
    // connecting, as it always has.
    if (!sftp || !agent_there) return Empty("Password");
  }
  if (conf.connection_type == kFtpsType && !conf.tls_fingerprint.empty() &&
      !NormalisedFingerprint(conf.tls_fingerprint)) {
    return LoadFailure{.kind = Kind::kTlsFingerprintValue, .file = profile_name, .value = conf.tls_fingerprint};
  }
  if (conf.connections && (*conf.connections < 1 || *conf.connections > kMaxConnections)) {
    return LoadFailure{.kind = Kind::kConnectionsValue, .file = profile_name, .number = *conf.connections};
  }
  return std::nullopt;
}

// An empty Password is taken from ProtectedPassword when the profile has
// one: the password sealed for this user on this computer. The failure when
// it cannot be unsealed.
std::optional<std::string> TakeProtectedPassword(Profile& conf) {
  if (!conf.password.empty() || conf.protected_password.empty()) return std::nullopt;
  Result<std::string> password = UnsealPassword(conf.protected_password);
  if (!password) return password.error();
  conf.password = std::move(*password);
  return std::nullopt;
}

// An empty Password is taken from the environment: from the variable that
// PasswordEnv names, else from kPasswordVariable. A set password is never
// overridden, so an existing profile keeps its meaning.
void TakePasswordFromEnvironment(Profile& conf, const EnvironmentLookup& environment) {
  if (!conf.password.empty()) return;
  std::optional<std::string> value =
      environment(conf.password_env.empty() ? std::string_view(kPasswordVariable) : conf.password_env);
  if (value) conf.password = std::move(*value);
}

}  // namespace

std::variant<LoadedRelease, LoadFailure> TryLoadAll(const std::filesystem::path& profile_path,
                                                    const EnvironmentLookup& environment) {
  const std::string profile_name = platform::PathText(profile_path.filename());

  local::FileContent profile = local::ReadFile(profile_path);
  if (!profile.exists) return LoadFailure{.kind = LoadFailureKind::kProfileNotFound, .file = profile_name};
  Result<Profile> conf = ParseProfile(profile.bytes);
  if (!conf) {
    return LoadFailure{.kind = LoadFailureKind::kProfileSyntax, .file = profile_name, .error = conf.error()};
  }
  const std::optional<std::string> unsealed = TakeProtectedPassword(*conf);
  TakePasswordFromEnvironment(*conf, environment);
  if (std::optional<LoadFailure> failure = CheckProfile(*conf, profile_name, AgentThere(environment), unsealed)) {
    return *failure;
  }
  std::string& web_root = conf->remote_directory;
  if (!web_root.empty() && web_root.back() != '/') web_root += '/';

  const std::string log_path = local::JoinClean({conf->local_release_path, "archive", kLogFile});
  local::FileContent log_file = local::ReadFile(platform::PathFromText(log_path));
  if (!log_file.exists) return LoadFailure{.kind = LoadFailureKind::kReleaseLogNotFound, .path = log_path};
  Result<ReleaseLog> log = ParseReleaseLog(log_file.bytes);
  if (!log) return LoadFailure{.kind = LoadFailureKind::kReleaseLogSyntax, .file = kLogFile, .error = log.error()};
  if (std::optional<std::string> unsafe = RefusedReleaseLogPath(*log)) {
    return LoadFailure{.kind = LoadFailureKind::kUnsafeReleaseLogPath, .file = kLogFile, .value = *unsafe};
  }
  return LoadedRelease{std::move(*conf), WithoutRepeats(std::move(*log)), std::move(log_file.bytes)};
}

}  // namespace quill
