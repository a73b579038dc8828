// The connection profile record and the release log entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quill {

// The two connection types a profile may name.
inline constexpr const char* StrFTP = "FTP";
inline constexpr const char* StrSFTP = "SFTP";
// FTP over explicit TLS; profiles name it, new profiles are made as FTP.
inline constexpr const char* StrFTPS = "FTPS";

// One connection profile; the field order is the key order of a new profile file.
struct ConfData {
  std::string LocalReleasePath;
  std::string ConnectionType;
  std::string Host;
  std::int64_t Port = 0;
  std::string Username;
  std::string Password;
  std::string RemotetDirectory;  // the remote web root; empty or ending in "/" once loaded
  // Optional: the environment variable that holds the password when Password
  // is empty, so that a script or CI job keeps it out of the file. Never
  // written into a new profile.
  std::string PasswordEnv;
  // Optional, FTPS: the SHA-256 fingerprint of the server's certificate,
  // which is then trusted whoever signed it (a self-signed one, usually).
  std::string TlsFingerprint;
  // Optional, SFTP: an OpenSSH private key to log in with in place of the
  // password. With neither, the running SSH agent's keys are used.
  std::string PrivateKeyFile;
};

// One entry of the release log: a directory when MD5f is empty, a file otherwise.
struct LogRelease {
  std::string Path;
  std::string MD5f;
};

using ReleaseLog = std::vector<LogRelease>;

}  // namespace quill
