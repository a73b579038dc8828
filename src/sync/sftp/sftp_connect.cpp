#include "sync/sftp/sftp_connect.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "local/platform.h"
#include "sync/sftp/sftp_connection.h"
#include "sync/sftp/sftp_error.h"
#include "sync/sftp/sftp_remote.h"
#include "sync/sftp/silence_watch.h"
#include "sync/sftp/ssh_agent.h"
#include "sync/tcp_connect.h"

namespace quill::sync {

namespace {

constexpr int kDefaultSshPort = 22;

struct SessionDeleter {
  void operator()(ssh_session session) const { EndSshSession(session); }
};
using SessionPtr = std::unique_ptr<ssh_session_struct, SessionDeleter>;

struct KeyDeleter {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};

Connection Failure(FatalCause cause, std::string error) {
  Connection connection;
  connection.failure = ConnectFailure{cause, OneLine(error)};
  return connection;
}

// How known_hosts and ssh name the server: the bare host on port 22,
// "[host]:port" on any other.
std::string HostEntryName(const std::string& host, long long port) {
  if (port == kDefaultSshPort) return host;
  return "[" + host + "]:" + std::to_string(port);
}

std::string Quoted(const std::string& path) {
  return path.find_first_of(" \t") == std::string::npos ? path : "\"" + path + "\"";
}

// "ssh-ed25519 SHA256:..." for the key the server offered.
std::string OfferedKey(ssh_session session) {
  ssh_key raw_key = nullptr;
  if (ssh_get_server_publickey(session, &raw_key) != SSH_OK) return "a key that could not be read";
  std::unique_ptr<ssh_key_struct, KeyDeleter> key(raw_key);
  std::string text =
      ssh_key_type_to_char(ssh_key_type(key.get())) ? ssh_key_type_to_char(ssh_key_type(key.get())) : "unknown-type";
  unsigned char* hash = nullptr;
  size_t hash_len = 0;
  if (ssh_get_publickey_hash(key.get(), SSH_PUBLICKEY_HASH_SHA256, &hash, &hash_len) == 0) {
    char* fingerprint = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hash_len);
    if (fingerprint != nullptr) {
      text += " ";
      text += fingerprint;
      ssh_string_free_char(fingerprint);
    }
    ssh_clean_pubkey_hash(&hash);
  }
  return text;
}

// Why the server's host key cannot be trusted, or nothing when it can.
std::optional<std::string> HostKeyProblem(ssh_session session, const ConnectParams& params) {
  const auto state = params.known_hosts.empty() ? SSH_KNOWN_HOSTS_NOT_FOUND : ssh_session_is_known_server(session);
  if (state == SSH_KNOWN_HOSTS_OK) return std::nullopt;
  const std::string name = HostEntryName(params.host, params.port);
  const std::string file = params.known_hosts.empty() ? "known_hosts" : params.known_hosts;
  const std::string add = "ssh-keyscan -p " + std::to_string(params.port) + " " + params.host + " >> " + Quoted(file);
  const std::string offered = OfferedKey(session);
  switch (state) {
    case SSH_KNOWN_HOSTS_CHANGED:
      return "the host key of " + name + " has CHANGED: the server offered " + offered +
             ", which differs from the key in " + file +
             " (someone may be intercepting the connection); if the change is expected, remove the old key with " +
             "ssh-keygen -R \"" + name + "\" -f " + Quoted(file) + " and add the new one with " + add +
             ", or connect once with ssh";
    case SSH_KNOWN_HOSTS_OTHER:
      return "the host key of " + name + " is not known: the server offered " + offered + ", while " + file +
             " holds a key of another type for it; to add it, run " + add + ", or connect once with ssh";
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
      return "the host key of " + name + " is not known: the server offered " + offered + ", which is not in " + file +
             "; to add it, run " + add + ", or connect once with ssh";
    default:
      return "cannot check the host key of " + name + " (" + offered + ") against " + file + ": " +
             ssh_get_error(session);
  }
}

// libssh asks for a passphrase only when the key file is encrypted.
int PassphraseCallback(const char* /*prompt*/, char* buffer, size_t size, int /*echo*/, int /*verify*/,
                       void* userdata) {
  const auto& params = *static_cast<const ConnectParams*>(userdata);
  if (!params.key_passphrase || size == 0) return -1;
  std::optional<std::string> passphrase = params.key_passphrase(params.private_key_file);
  if (!passphrase || passphrase->size() >= size) return -1;
  std::memcpy(buffer, passphrase->c_str(), passphrase->size() + 1);
  std::fill(passphrase->begin(), passphrase->end(), '\0');
  return 0;
}

using KeyPtr = std::unique_ptr<ssh_key_struct, KeyDeleter>;

// Reads the private key file, asking for its passphrase when it has one:
// before connecting, so that the time spent typing counts against no limit.
Result<KeyPtr> LoadPrivateKey(const ConnectParams& params) {
  const std::string file = "'" + params.private_key_file + "'";
  ssh_key raw_key = nullptr;
  const int imported = ssh_pki_import_privkey_file(params.private_key_file.c_str(), nullptr, PassphraseCallback,
                                                   const_cast<ConnectParams*>(&params), &raw_key);
  if (imported == SSH_EOF) return Error{"cannot read the private key file " + file};
  if (imported != SSH_OK) {
    return Error{"cannot open the private key file " + file +
                 ": the passphrase is wrong or missing, or it is not an OpenSSH private key"};
  }
  return KeyPtr(raw_key);
}

// Logs in with the key, or with the agent's keys when there is no key file
// and no password, or with the password. The outcome as libssh gives it, and
// the failure's text, on one line.
int Authenticate(ssh_session session, const ConnectParams& params, ssh_key key, std::string& failure) {
  const std::string user = "user '" + params.username + "'";
  if (key != nullptr) {
    const int auth = ssh_userauth_publickey(session, nullptr, key);
    if (auth == SSH_AUTH_DENIED || auth == SSH_AUTH_PARTIAL) {
      failure = "the server did not accept the key in '" + params.private_key_file + "' for " + user;
    }
    return auth;
  }
  if (params.password.empty()) return AuthenticateWithAgent(session, user, failure);
  const int auth = ssh_userauth_password(session, nullptr, params.password.c_str());
  if (auth == SSH_AUTH_DENIED || auth == SSH_AUTH_PARTIAL) {
    failure = "the server did not accept the user name or password for " + user + " (" +
              OneLine(ssh_get_error(session)) + ")";
  }
  return auth;
}

// The server's TCP connection, made the way every transport makes it, as the
// socket to hand to libssh; on failure the text libssh gave when it connected
// by itself.
Result<socket_t> ConnectSocket(const ConnectParams& params) {
  asio::io_context io;
  asio::ip::tcp::socket tcp(io);
  auto reached =
      ConnectTcp(io, tcp, params.host, std::to_string(params.port), std::chrono::steady_clock::now() + kConnectLimit);
  if (!reached) {
    const TcpFailure& failure = reached.error();
    if (failure.step == TcpFailure::Step::kLookUp) {
      return Error{"Failed to resolve hostname " + params.host + " (" + failure.reason + ")"};
    }
    if (failure.step == TcpFailure::Step::kTimedOut) return Error{"Timeout connecting to " + params.host};
    return Error{failure.reason};
  }
  asio::error_code ec;
  // Without it every small write waits for a delayed acknowledgement (libssh
  // sets it only on a socket it connects itself).
  tcp.set_option(asio::ip::tcp::no_delay(true), ec);
  // A handle of our own, and Asio closes its one: Asio cannot give its
  // handle up everywhere (on Windows it is bound to Asio's completion port,
  // and Wine cannot unbind it).
  Result<SocketHandle> copy = platform::DuplicateSocket(static_cast<SocketHandle>(tcp.native_handle()));
  if (!copy) return Error{"cannot take the connection over from Asio: " + copy.error()};
  // libssh 0.10 keeps the low 16 bits of a socket it is handed.
  if (static_cast<std::uintmax_t>(*copy) > 0xffff) {
    platform::CloseSocket(*copy);
    return Error{"the system gave the connection a socket number beyond what libssh takes"};
  }
  return static_cast<socket_t>(*copy);
}

// Whether ssh_connect took the socket it was handed: it still holds it, or
// it closed it when the connection failed under it and marked the session
// failed or closed. A call that failed before it came to the socket (in its
// options) left it alone, and it is still ours to close.
bool SocketTaken(ssh_session session, socket_t handed) {
  return ssh_get_fd(session) == handed || (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
}

}  // namespace

Connection ConnectSftp(const ConnectParams& params) { return ConnectSftp(params, SftpOptions{}); }

Connection ConnectSftp(const ConnectParams& params, const SftpOptions& options) {
  auto connect_failed = [&](const std::string& error) { return Failure(FatalCause::kConnectSsh, error); };

  if (params.port < 1 || params.port > 65535) return connect_failed("invalid port " + std::to_string(params.port));
  // libssh would read "user@host" as a user name and a host.
  if (params.host.empty() || params.host.find('@') != std::string::npos) {
    return connect_failed("invalid host name '" + params.host + "'");
  }

  // The library's global state is set up once, before sessions are opened
  // on several threads at a time; a statically linked libssh (the Windows
  // build) has no library constructor to do it. Never undone: other sessions
  // may still be running.
  static const int initialised = ssh_init();
  if (initialised != SSH_OK) return connect_failed("cannot initialise libssh");
  SessionPtr session(ssh_new());
  if (!session) return connect_failed("cannot start an SSH session");
  const unsigned int port = static_cast<unsigned int>(params.port);
  const int no = 0;
  const int quiet = SSH_LOG_NOLOG;
  const long limit_seconds = static_cast<long>(options.silence_limit.count() / 1000);
  const long limit_micros = static_cast<long>(options.silence_limit.count() % 1000) * 1000;
  const bool options_set =
      ssh_options_set(session.get(), SSH_OPTIONS_LOG_VERBOSITY, &quiet) == SSH_OK &&
      // The connection uses the profile alone: no ssh configuration is read.
      ssh_options_set(session.get(), SSH_OPTIONS_PROCESS_CONFIG, &no) == SSH_OK &&
      ssh_options_set(session.get(), SSH_OPTIONS_HOST, params.host.c_str()) == SSH_OK &&
      ssh_options_set(session.get(), SSH_OPTIONS_PORT, &port) == SSH_OK &&
      ssh_options_set(session.get(), SSH_OPTIONS_USER, params.username.c_str()) == SSH_OK &&
      // Bounds the connection and key exchange; requests have their own watch.
      ssh_options_set(session.get(), SSH_OPTIONS_TIMEOUT, &limit_seconds) == SSH_OK &&
      ssh_options_set(session.get(), SSH_OPTIONS_TIMEOUT_USEC, &limit_micros) == SSH_OK &&
      (params.known_hosts.empty() ||
       // Only the user's own list decides which servers are trusted.
       (ssh_options_set(session.get(), SSH_OPTIONS_KNOWNHOSTS, params.known_hosts.c_str()) == SSH_OK &&
        ssh_options_set(session.get(), SSH_OPTIONS_GLOBAL_KNOWNHOSTS, params.known_hosts.c_str()) == SSH_OK));
  if (!options_set) return connect_failed(ssh_get_error(session.get()));

  KeyPtr key;
  if (!params.private_key_file.empty()) {
    auto loaded = LoadPrivateKey(params);
    if (!loaded) return connect_failed(loaded.error());
    key = std::move(*loaded);
  }

  auto handed = ConnectSocket(params);
  if (!handed) return connect_failed(handed.error());
  socket_t fd = *handed;
  if (ssh_options_set(session.get(), SSH_OPTIONS_FD, &fd) != SSH_OK) {
    platform::CloseSocket(static_cast<SocketHandle>(fd));
    return connect_failed(ssh_get_error(session.get()));
  }
  const int connected = ssh_connect(session.get());
  if (!SocketTaken(session.get(), fd)) platform::CloseSocket(static_cast<SocketHandle>(fd));
  if (connected != SSH_OK) return connect_failed(ssh_get_error(session.get()));
  if (auto problem = HostKeyProblem(session.get(), params)) return connect_failed(*problem);

  auto watch = std::make_unique<SilenceWatch>(options.silence_limit);
  const auto socket = static_cast<SocketHandle>(ssh_get_fd(session.get()));
  int auth = SSH_AUTH_ERROR;
  std::string auth_failure;
  {
    SilenceScope scope(*watch, socket);
    auth = Authenticate(session.get(), params, key.get(), auth_failure);
  }
  if (auth != SSH_AUTH_SUCCESS) {
    if (watch->tripped()) return connect_failed(SilenceText(options.silence_limit));
    if (!auth_failure.empty()) return connect_failed(auth_failure);
    return connect_failed(ssh_get_error(session.get()));
  }

  sftp_session sftp = nullptr;
  int init = SSH_ERROR;
  {
    SilenceScope scope(*watch, socket);
    sftp = sftp_new(session.get());
    if (sftp != nullptr) init = sftp_init(sftp);
  }
  if (sftp == nullptr || init != SSH_OK) {
    const std::string error = watch->tripped() ? SilenceText(options.silence_limit) : ssh_get_error(session.get());
    if (sftp != nullptr) {
      SilenceScope scope(*watch, socket);
      sftp_free(sftp);
    }
    return Failure(FatalCause::kOpenSftp, error.empty() ? "the server refused the SFTP subsystem" : error);
  }

  Connection connection;
  connection.remote =
      std::make_unique<SftpRemote>(std::make_shared<SftpConnection>(session.release(), sftp, std::move(watch)),
                                   options.write_chunk, options.write_depth);
  return connection;
}

}  // namespace quill::sync
