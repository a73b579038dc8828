// Where the FTP test servers are, as tests/servers/ftp_servers.py exports it.
#pragma once

#include <string>
#include <vector>

#include "sync/remote.h"

namespace quill::sync::ftp::testing {

struct TestServer {
  std::string name;
  std::string host;
  long long port = 0;
  std::string user;
  std::string password;     // never printed
  std::string root;         // the login directory on disk
  std::string remote_root;  // the login directory as the server names it

  ConnectParams Params() const;
  // remote_root + "/" + relative.
  std::string Remote(const std::string& relative) const;
  std::string Disk(const std::string& relative) const;
};

std::string EnvOrEmpty(const std::string& name);
std::vector<std::string> RealServerNames();
TestServer LoadServer(const std::string& name);
// A scripted server scenario on its own port.
ConnectParams ScriptedParams(const std::string& scenario);

}  // namespace quill::sync::ftp::testing
