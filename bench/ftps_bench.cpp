// FTP over TLS against plain FTP on the local test servers (run with
// bench/ftps_bench.sh, which starts them): stores 2000 small files and one
// large file through the FTP client over each, and times data connections
// with a resumed TLS session, a full TLS handshake and none. Prints figures
// and ratios; never passes or fails on time.
//
//   ftps_bench [--files N] [--big-mib M] [--connections C] [--rounds R] [--server NAME]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "sync/ftp/client.h"

namespace {

using Clock = std::chrono::steady_clock;
using quill::sync::ftp::ByteSource;
using quill::sync::ftp::Client;
using quill::sync::ftp::TlsPolicy;

std::string Env(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const char* value = std::getenv(name.c_str());
  return value == nullptr ? "" : value;
}

struct Server {
  std::string name, host, port, user, password, remote_root;
  bool tls = false;
};

Server Load(const std::string& name, bool tls) {
  const std::string key = "QUILL_FTP_" + name + (tls ? "_tls_" : "_");
  Server server{name + (tls ? "+TLS" : ""), Env(key + "host"), Env(key + "port"), Env(key + "user"), "",
                Env(key + "remote_root"), tls};
  std::ifstream in(Env(key + "password_file"), std::ios::binary);
  server.password.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return server;
}

void Check(const quill::Status& status, const char* what) {
  if (!status) {
    std::fprintf(stderr, "%s: %s\n", what, status.error().c_str());
    std::exit(1);
  }
}

std::unique_ptr<Client> Open(const Server& server) {
  auto client = std::make_unique<Client>();
  Check(client->Connect(server.host, server.port), "connect");
  if (server.tls) Check(client->StartTls(TlsPolicy{server.host, "", "bench.json"}), "TLS");
  Check(client->Login(server.user, server.password), "login");
  if (server.tls) Check(client->ProtectData(), "PROT P");
  return client;
}

// size bytes of a repeating pattern, made as they are sent: no memory grows.
ByteSource Pattern(std::size_t size) {
  auto sent = std::make_shared<std::size_t>(0);
  return [size, sent](char* buffer, std::size_t room) -> quill::Result<std::size_t> {
    std::size_t n = std::min(room, size - *sent);
    for (std::size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>((*sent + i) * 131 >> 3);
    *sent += n;
    return n;
  };
}

std::string Dir(const Server& server, const std::string& name) {
  std::string root = server.remote_root;
  if (root.empty() || root.back() != '/') root += '/';
  return root + name;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double StoreSmallFiles(const Server& server, int files, int round) {
  auto client = Open(server);
  const std::string dir = Dir(server, "bench-small-" + std::to_string(round));
  (void)client->PathCommand("MKD", dir);
  const auto start = Clock::now();
  for (int i = 0; i < files; ++i) {
    Check(client->Store(dir + "/f" + std::to_string(i) + ".html", Pattern(1024 + (i * 37) % 3072)), "store");
  }
  const double took = Seconds(Clock::now() - start);
  for (int i = 0; i < files; ++i) (void)client->PathCommand("DELE", dir + "/f" + std::to_string(i) + ".html");
  (void)client->PathCommand("RMD", dir);
  (void)client->Quit();
  return took;
}

double StoreBigFile(const Server& server, std::size_t bytes) {
  auto client = Open(server);
  const std::string path = Dir(server, "bench-big.bin");
  const auto start = Clock::now();
  Check(client->Store(path, Pattern(bytes)), "store big");
  const double took = Seconds(Clock::now() - start);
  (void)client->PathCommand("DELE", path);
  (void)client->Quit();
  return took;
}

// Milliseconds per listing of an empty directory: one data connection each.
double DataConnectionMs(const Server& server, int connections, bool resume, int* resumed) {
  auto client = Open(server);
  client->set_tls_resumption(resume);
  const std::string dir = Dir(server, "bench-empty");
  (void)client->PathCommand("MKD", dir);
  const auto start = Clock::now();
  for (int i = 0; i < connections; ++i) {
    auto listing = client->ListDirectory(dir);
    if (!listing) {
      std::printf("    (%s refuses: %s)\n", server.name.c_str(), listing.error().c_str());
      return -1;
    }
  }
  const double took = Seconds(Clock::now() - start);
  *resumed = client->tls_counts().resumed;
  (void)client->PathCommand("RMD", dir);
  (void)client->Quit();
  return took * 1000.0 / connections;
}

}  // namespace

int main(int argc, char** argv) {
  int files = 2000;
  std::size_t big_mib = 256;
  int connections = 200;
  int rounds = 3;
  std::vector<std::string> names = {"vsftpd", "pyftpdlib", "pureftpd"};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--files") files = std::atoi(argv[i + 1]);
    if (flag == "--big-mib") big_mib = static_cast<std::size_t>(std::atoll(argv[i + 1]));
    if (flag == "--connections") connections = std::atoi(argv[i + 1]);
    if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--server") names = {argv[i + 1]};
  }
  setenv("SSL_CERT_FILE", Env("QUILL_FTPS_CA_FILE").c_str(), 1);
  std::printf("FTPS against plain FTP on loopback, median of %d rounds\n", rounds);
  for (const std::string& name : names) {
    const Server plain = Load(name, false);
    const Server tls = Load(name, true);
    if (plain.host.empty() || tls.host.empty()) {
      std::printf("%s: not started\n", name.c_str());
      continue;
    }
    std::vector<double> small_plain, small_tls, big_plain, big_tls;
    for (int r = 0; r < rounds; ++r) {
      small_plain.push_back(StoreSmallFiles(plain, files, r));
      small_tls.push_back(StoreSmallFiles(tls, files, r));
      big_plain.push_back(StoreBigFile(plain, big_mib << 20));
      big_tls.push_back(StoreBigFile(tls, big_mib << 20));
    }
    const double sp = Median(small_plain), st = Median(small_tls), bp = Median(big_plain), bt = Median(big_tls);
    std::printf("%s\n", name.c_str());
    std::printf("  %d small files: FTP %.2f s (%.0f files/s), FTPS %.2f s (%.0f files/s), FTPS/FTP time %.2f\n", files,
                sp, files / sp, st, files / st, st / sp);
    std::printf("  %zu MiB file:    FTP %.2f s (%.0f MB/s), FTPS %.2f s (%.0f MB/s), FTPS/FTP time %.2f\n", big_mib, bp,
                (big_mib << 20) / bp / 1e6, bt, (big_mib << 20) / bt / 1e6, bt / bp);
    int resumed = 0, fresh = 0, none = 0;
    const double plain_ms = DataConnectionMs(plain, connections, true, &none);
    const double resumed_ms = DataConnectionMs(tls, connections, true, &resumed);
    const double full_ms = DataConnectionMs(tls, connections, false, &fresh);
    std::printf("  per data connection (%d empty listings): FTP %.3f ms, FTPS resumed %.3f ms (%d of %d resumed)",
                connections, plain_ms, resumed_ms, resumed, connections);
    if (full_ms >= 0) {
      std::printf(", FTPS full handshake %.3f ms", full_ms);
    }
    std::printf("\n");
  }
  return 0;
}
