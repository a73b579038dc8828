// The connection profile record and the release log entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quill {

// The two connection types a profile may name.
inline constexpr const char* kFtpType = "FTP";
inline constexpr const char* kSftpType = "SFTP";
// FTP over explicit TLS; profiles name it, new profiles are made as FTP.
inline constexpr const char* kFtpsType = "FTPS";

// One connection profile; the field order is the key order of a new profile file.
struct Profile {
  std::string local_release_path;  // "LocalReleasePath"
  std::string connection_type;     // "ConnectionType"
  std::string host;                // "Host"
  std::int64_t port = 0;           // "Port"
  std::string username;            // "Username"
  std::string password;            // "Password"
  std::string remote_directory;    // "RemotetDirectory": the web root; empty or ending in "/" once loaded
  // Optional "PasswordEnv": the environment variable that holds the password
  // when password is empty, so that a script or CI job keeps it out of the
  // file. Never written into a new profile.
  std::string password_env;
  // Optional "TlsFingerprint", FTPS: the SHA-256 fingerprint of the server's
  // certificate, which is then trusted whoever signed it (a self-signed one,
  // usually).
  std::string tls_fingerprint;
  // Optional "PrivateKeyFile", SFTP: an OpenSSH private key to log in with in
  // place of the password. With neither, the running SSH agent's keys are used.
  std::string private_key_file;
  // Optional "Connections": how many connections a run may keep with the
  // server at once, 1 to kMaxConnections; absent (or null) means the default
  // of the connection type.
  std::optional<std::int64_t> connections;
  // Optional "ProtectedPassword", written by the Windows program's
  // --protect-password: the password as Windows' data protection sealed it
  // for one user on one computer, in base64. Read when password is empty.
  std::string protected_password;
};

// Connections a run keeps at once unless the profile says otherwise, enough
// to hide the round trip of each request behind the others'. FTP servers
// often allow 8 to 10 connections per address; sshd sets no such limit (it
// only drops handshakes beyond 10 at once, and the run opens fewer at a
// time), and each SFTP file costs four round trips where FTP's cost five, so
// SFTP takes more.
inline constexpr std::int64_t kDefaultFtpConnections = 8;
inline constexpr std::int64_t kDefaultSftpConnections = 16;
// Over SFTP the extra sessions are lanes on the one connection (no
// handshake each), so a run keeps more of them unless the profile's
// "Connections" caps them: 64 requests under way cover a 20 ms round trip at
// a few small files per millisecond, as many as OpenSSH's own client keeps
// in flight for one transfer; each lane is a thread and a small buffer.
inline constexpr std::int64_t kDefaultSftpLanes = 64;
// Each connection is a thread, a socket and up to a few MiB of writes in
// flight: beyond this, memory grows with no gain a server would allow.
inline constexpr std::int64_t kMaxConnections = 16;

// One entry of the release log: a directory when md5 is empty, a file otherwise.
struct LogEntry {
  std::string path;  // "path"
  std::string md5;   // "md5f"
  bool operator==(const LogEntry&) const = default;
};

using ReleaseLog = std::vector<LogEntry>;

}  // namespace quill
