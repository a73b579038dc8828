#include "profile/load.h"

#include "base/fingerprint_text.h"
#include "console/screen.h"
#include "local/fatal_exit.h"
#include "local/files.h"
#include "local/path_text.h"
#include "local/platform.h"
#include "profile/json_reader.h"
#include "profile/log_path_safety.h"
#include "profile/protected_password.h"

namespace quill {

namespace {

constexpr const char* kLogFile = "logrelease.json";

// The first failing check of the profile's fields, in the order users meet them.
// unsealed: why the profile's ProtectedPassword could not be read, when it
// was needed and could not.
std::optional<LoadFailure> CheckProfile(const Profile& conf, const std::string& profile_name,
                                        const std::optional<std::string>& unsealed) {
  if (conf.local_release_path.empty())
    return LoadFailure{screen::ErrorEmptyValue(profile_name, "LocalReleasePath"), {}};
  if (platform::StatusOf(platform::PathFromText(conf.local_release_path)) == platform::PathState::kMissing) {
    return LoadFailure{screen::ErrorReleaseNotFound(conf.local_release_path, profile_name), {}};
  }
  if (conf.connection_type.empty()) return LoadFailure{screen::ErrorEmptyValue(profile_name, "ConnectionType"), {}};
  // FTPS is taken but not named: the message stays as it always was.
  if (conf.connection_type != kFtpType && conf.connection_type != kSftpType && conf.connection_type != kFtpsType) {
    return LoadFailure{
        screen::ErrorConnectionTypeValue(profile_name, "ConnectionType", conf.connection_type, kFtpType, kSftpType),
        {}};
  }
  if (conf.host.empty()) return LoadFailure{screen::ErrorEmptyValue(profile_name, "Host"), {}};
  if (conf.port < 1) return LoadFailure{screen::ErrorPortValue(profile_name), {}};
  if (conf.username.empty()) return LoadFailure{screen::ErrorEmptyValue(profile_name, "Username"), {}};
  if (unsealed) return LoadFailure{screen::ErrorProtectedPassword(profile_name), *unsealed};
  const bool sftp = conf.connection_type == kSftpType;
  // SFTP logs in with the key file when there is one, and with the SSH
  // agent's keys when there is neither a key file nor a password.
  if (conf.password.empty() && !(sftp && !conf.private_key_file.empty())) {
    // A variable that the profile names and that is missing is the fault to
    // report.
    if (!conf.password_env.empty()) {
      return LoadFailure{screen::ErrorPasswordEnvNotSet(profile_name, QuotedForScreen(conf.password_env)), {}};
    }
    if (!sftp) return LoadFailure{screen::ErrorEmptyValue(profile_name, "Password"), {}};
  }
  if (conf.connection_type == kFtpsType && !conf.tls_fingerprint.empty() &&
      !NormalisedFingerprint(conf.tls_fingerprint)) {
    return LoadFailure{screen::ErrorTlsFingerprintValue(profile_name, QuotedForScreen(conf.tls_fingerprint)), {}};
  }
  if (conf.connections < 0 || conf.connections > kMaxConnections) {
    return LoadFailure{screen::ErrorConnectionsValue(profile_name, conf.connections, kMaxConnections), {}};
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

std::string LocalLogPath(const std::string& local_release_path) {
  return local::JoinClean({local_release_path, "archive", kLogFile});
}

std::variant<LoadedRelease, LoadFailure> TryLoadAll(const std::filesystem::path& profile_path,
                                                    const EnvironmentLookup& environment) {
  const std::string profile_name = platform::PathText(profile_path.filename());

  local::FileContent profile = local::ReadFile(profile_path);
  if (!profile.exists) return LoadFailure{screen::ErrorConfigNotFound(profile_name), {}};
  Result<Profile> conf = ParseProfile(profile.bytes);
  if (!conf) return LoadFailure{screen::ErrorJsonFormat(profile_name), conf.error()};
  const std::optional<std::string> unsealed = TakeProtectedPassword(*conf);
  TakePasswordFromEnvironment(*conf, environment);
  if (std::optional<LoadFailure> failure = CheckProfile(*conf, profile_name, unsealed)) return *failure;
  std::string& web_root = conf->remote_directory;
  if (!web_root.empty() && web_root.back() != '/') web_root += '/';

  const std::string log_path = LocalLogPath(conf->local_release_path);
  local::FileContent log_file = local::ReadFile(platform::PathFromText(log_path));
  if (!log_file.exists) return LoadFailure{screen::ErrorLocalLogNotFound(log_path), {}};
  Result<ReleaseLog> log = ParseReleaseLog(log_file.bytes);
  if (!log) return LoadFailure{screen::ErrorJsonSys("Unmarshal(local)", kLogFile), log.error()};
  if (std::optional<std::string> unsafe = UnsafeLogPath(*log)) {
    return LoadFailure{screen::ErrorUnsafeLogPath(kLogFile, QuotedForScreen(*unsafe)), {}};
  }
  return LoadedRelease{std::move(*conf), std::move(*log), std::move(log_file.bytes)};
}

LoadedRelease LoadAll(const std::filesystem::path& profile_path) {
  std::variant<LoadedRelease, LoadFailure> loaded = TryLoadAll(profile_path);
  if (LoadFailure* failure = std::get_if<LoadFailure>(&loaded)) ExitWithMessage(failure->message, failure->error);
  return std::move(std::get<LoadedRelease>(loaded));
}

}  // namespace quill
