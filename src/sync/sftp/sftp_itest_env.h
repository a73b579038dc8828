// What the SFTP integration tests need to know about the servers that
// tests/servers/sshd.py started around them (QUILL_SSH_* variables).
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "sync/remote.h"
#include "sync/sftp/sftp_connect.h"

namespace quill::sync::itest {

inline std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct SshServerEnv {
  std::string host = EnvOrEmpty("QUILL_SSH_HOST");
  long long port = std::atoll(EnvOrEmpty("QUILL_SSH_PORT").c_str());
  std::string user = EnvOrEmpty("QUILL_SSH_USER");
  std::string password = ReadText(EnvOrEmpty("QUILL_SSH_PASSWORD_FILE"));
  std::filesystem::path home = EnvOrEmpty("QUILL_SSH_HOME");
  std::string known_hosts = EnvOrEmpty("QUILL_SSH_KNOWN_HOSTS");
  std::filesystem::path known_hosts_dir = EnvOrEmpty("QUILL_SSH_KNOWN_HOSTS_DIR");

  bool present() const { return !host.empty() && port > 0 && !user.empty() && !password.empty(); }

  ConnectParams Params() const {
    ConnectParams params;
    params.host = host;
    params.port = port;
    params.username = user;
    params.password = password;
    params.profile_file = "site.json";
    params.known_hosts = known_hosts;
    return params;
  }

  // The parameters for one of the scripted servers of stall_server.py, at
  // the port that port_variable names.
  ConnectParams ScriptedParams(const char* port_variable) const {
    ConnectParams params = Params();
    params.port = std::atoll(EnvOrEmpty(port_variable).c_str());
    params.known_hosts = EnvOrEmpty("QUILL_SSH_STALL_KNOWN_HOSTS");
    return params;
  }

  // Gives path and everything below it to the server's user, as if the user
  // had made it.
  void GiveToUser(const std::filesystem::path& path) const {
    const struct passwd* entry = getpwnam(user.c_str());
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(lchown(path.c_str(), entry->pw_uid, entry->pw_gid), 0);
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path))) return;
    for (const auto& item : std::filesystem::recursive_directory_iterator(path)) {
      ASSERT_EQ(lchown(item.path().c_str(), entry->pw_uid, entry->pw_gid), 0);
    }
  }
};

// These tests run only through tests/servers/run_with.py --servers sftp.
#define QUILL_REQUIRE_SSH_SERVER(env) \
  ASSERT_TRUE((env).present()) << "no test sshd: run through tests/servers/run_with.py --servers sftp"

}  // namespace quill::sync::itest
