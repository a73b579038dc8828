/*
 * Reads the FTP test servers' settings from environment variables. RealServerNames gives the
 * server names, LoadServer builds each server's variable names from its name and fills a
 * TestServer, and Params turns that into ConnectParams. Remote and Disk join relative paths onto
 * the server's root and the matching directory on disk. An unset variable reads as an empty
 * string, so a missing port becomes 0.
 */
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "sync/ftp/ftp_test_servers.h"

namespace quill::sync::ftp::testing {

namespace {

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::string EnvOrEmpty(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value == nullptr ? "" : value;
}

std::vector<std::string> RealServerNames() {
  // Names are split on any whitespace, and an unset variable gives an empty list.
  std::istringstream names(EnvOrEmpty("QUILL_FTP_SERVERS"));
  return {std::istream_iterator<std::string>(names), std::istream_iterator<std::string>()};
}

TestServer LoadServer(const std::string& name) {
  // For the name "vsftpd_tls" the prefix is "QUILL_FTP_VSFTPD_TLS_", so the host comes from
  // "QUILL_FTP_VSFTPD_TLS_HOST".
  const std::string key = "QUILL_FTP_" + Upper(name) + "_";
  TestServer server;
  server.name = name;
  server.host = EnvOrEmpty(key + "HOST");
  // atoll gives 0 for an empty or non-numeric value.
  server.port = std::atoll(EnvOrEmpty(key + "PORT").c_str());
  server.user = EnvOrEmpty(key + "USER");
  server.root = EnvOrEmpty(key + "ROOT");
  server.remote_root = EnvOrEmpty(key + "REMOTE_ROOT");
  std::ifstream password(EnvOrEmpty(key + "PASSWORD_FILE"), std::ios::binary);
  // The whole file becomes the password without trimming, so a trailing newline in the file stays
  // part of it.
  server.password.assign(std::istreambuf_iterator<char>(password), std::istreambuf_iterator<char>());
  return server;
}

ConnectParams TestServer::Params() const {
  ConnectParams params;
  params.host = host;
  params.port = port;
  params.username = user;
  params.password = password;
  params.profile_file = name + ".json";
  return params;
}

std::string TestServer::Remote(const std::string& relative) const {
  // Examples: "/srv/" and "a" give "/srv/a", "/srv" and "a" also give "/srv/a", and an empty root
  // gives "/a".
  if (!remote_root.empty() && remote_root.back() == '/') return remote_root + relative;
  return remote_root + "/" + relative;
}

std::string TestServer::Disk(const std::string& relative) const { return root + "/" + relative; }

ConnectParams ScriptedParams(const std::string& scenario) {
  ConnectParams params;
  params.host = EnvOrEmpty("QUILL_FTP_SCRIPTED_HOST");
  // The host is shared, but each scenario reads its own port variable.
  params.port = std::atoll(EnvOrEmpty("QUILL_FTP_SCRIPTED_" + Upper(scenario) + "_PORT").c_str());
  params.username = "tester";
  params.password = "scripted-secret";
  params.profile_file = "scripted.json";
  return params;
}

}  // namespace quill::sync::ftp::testing
