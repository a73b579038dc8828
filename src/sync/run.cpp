#include "sync/run.h"

#include "sync/engine.h"
#include "sync/ftp/ftp_remote.h"
#include "sync/server_log.h"
#include "sync/sftp/known_hosts_path.h"
#include "sync/sftp/sftp_connect.h"

namespace quill::sync {

void RunSynchronisation(const std::string& conf_file, const ConfData& conf, const ReleaseLog& log,
                        const std::string& log_bytes) {
  ConnectParams params;
  params.host = conf.Host;
  params.port = conf.Port;
  params.username = conf.Username;
  params.password = conf.Password;
  params.conf_file = conf_file;
  const bool ftp = conf.ConnectionType == StrFTP;
  if (!ftp) params.known_hosts = UserKnownHostsPath();

  Engine engine(RunInputs{conf_file, conf, log, log_bytes}, DecodeServerLog);
  engine.Start([&] { return ftp ? ConnectFtp(params) : ConnectSftp(params); });
}

}  // namespace quill::sync
