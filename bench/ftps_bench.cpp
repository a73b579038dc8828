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

#include <openssl/ssl.h>

#include "sync/ftp/client.h"

namespace {

using Clock = std::chrono::steady_clock;
using quill::sync::ftp::ByteSource;
using quill::sync::ftp::Client;
using quill::sync::ftp::TlsPolicy;

// Upper-cases the whole name, so Load can build its keys in lower case:
// "QUILL_FTP_vsftpd_tls_host" looks up QUILL_FTP_VSFTPD_TLS_HOST.
std::string Env(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const char* value = std::getenv(name.c_str());
  return value == nullptr ? "" : value;
}

// One server endpoint: the same server name appears once plainly and once with tls set, and the
// two are reached through different variables.
struct Server {
  std::string name, host, port, user, password, remote_root;
  bool tls = false;
};

// tls inserts "_tls_" into every key and adds "+TLS" to the printed name; a password file that is
// missing or unreadable gives an empty password.
Server Load(const std::string& name, bool tls) {
  const std::string key = "QUILL_FTP_" + name + (tls ? "_tls_" : "_");
  Server server{name + (tls ? "+TLS" : ""),
                Env(key + "host"),
                Env(key + "port"),
                Env(key + "user"),
                "",
                Env(key + "remote_root"),
                tls};
  std::ifstream in(Env(key + "password_file"), std::ios::binary);
  server.password.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return server;
}

// Any failed step ends the whole benchmark with status 1 after printing what failed.
void Check(const quill::Status& status, const char* what) {
  if (!status) {
    std::fprintf(stderr, "%s: %s\n", what, status.error().c_str());
    std::exit(1);
  }
}

// TLS starts before Login so the credentials travel encrypted, and PROT P follows login so that
// data connections use TLS too; a failure at any step exits through Check.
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
  // The counter lives in a shared_ptr so that copies of the returned callable advance one position
  // between them.
  auto sent = std::make_shared<std::size_t>(0);
  return [size, sent](char* buffer, std::size_t room) -> quill::Result<std::size_t> {
    // Hands out at most room bytes and returns 0 once all size bytes have gone.
    std::size_t n = std::min(room, size - *sent);
    // Byte k of the stream is (k * 131) >> 3 cut to a char: k = 1 gives 16 and k = 2 gives 32.
    for (std::size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>((*sent + i) * 131 >> 3);
    *sent += n;
    return n;
  };
}

// Unlike a plain join, an empty root becomes "/": an empty root gives "/bench-big.bin" and "/pub"
// gives "/pub/bench-big.bin".
std::string Dir(const Server& server, const std::string& name) {
  std::string root = server.remote_root;
  if (root.empty() || root.back() != '/') root += '/';
  return root + name;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Takes the upper middle value for an even count, with no averaging: {1, 2, 3, 4} gives 3.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Connecting and logging in stay outside the timed part, which is only the stores. Sizes run from
// 1024 to 4095 bytes: i = 0 gives 1024 and i = 100 gives 1024 + 3700 % 3072 = 1652.
double StoreSmallFiles(const Server& server, int files, int round) {
  auto client = Open(server);
  // A directory per round, so that a round does not meet files left by an earlier one; MKD's
  // result is ignored.
  const std::string dir = Dir(server, "bench-small-" + std::to_string(round));
  (void)client->PathCommand("MKD", dir);
  const auto start = Clock::now();
  for (int i = 0; i < files; ++i) {
    Check(client->Store(dir + "/f" + std::to_string(i) + ".html", Pattern(1024 + (i * 37) % 3072)), "store");
  }
  const double took = Seconds(Clock::now() - start);
  // Removes every file and then the directory; these results are not checked.
  for (int i = 0; i < files; ++i) (void)client->PathCommand("DELE", dir + "/f" + std::to_string(i) + ".html");
  (void)client->PathCommand("RMD", dir);
  (void)client->Quit();
  return took;
}

// Times one store of the pattern over a connection that was opened before the clock starts.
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
  // Resumption is set before any listing, so every data connection follows it.
  client->set_tls_resumption(resume);
  const std::string dir = Dir(server, "bench-empty");
  (void)client->PathCommand("MKD", dir);
  const auto start = Clock::now();
  for (int i = 0; i < connections; ++i) {
    // Each listing opens one data connection.
    auto listing = client->ListDirectory(dir);
    if (!listing) {
      // Returns -1 without setting *resumed; main prints the full-handshake figure only when it is
      // not negative.
      std::printf("    (%s refuses: %s)\n", server.name.c_str(), listing.error().c_str());
      return -1;
    }
  }
  const double took = Seconds(Clock::now() - start);
  *resumed = client->tls_counts().resumed;
  (void)client->PathCommand("RMD", dir);
  (void)client->Quit();
  // Average per connection: 0.4 s over 200 listings gives 2 ms.
  return took * 1000.0 / connections;
}

// The processor's share of a data connection's TLS: handshakes between a
// client and a server in this process over memory buffers, no network and
// no server program in the way. Microseconds per handshake, or -1.
double InProcessHandshakeMicros(const std::string& cert, const std::string& key, int count, bool resume) {
  SSL_CTX* server_ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX* client_ctx = SSL_CTX_new(TLS_client_method());
  // Only the client's lowest protocol version is raised, to TLS 1.2.
  SSL_CTX_set_min_proto_version(client_ctx, TLS1_2_VERSION);
  // The server side needs the certificate chain and the key; if either fails to load, both
  // contexts are freed and -1 is returned.
  if (SSL_CTX_use_certificate_chain_file(server_ctx, cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(server_ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(server_ctx);
    SSL_CTX_free(client_ctx);
    return -1;
  }
  SSL_SESSION* session = nullptr;
  double took = 0;
  // Runs count + 1 handshakes, and the first, untimed one supplies the session.
  for (int i = 0; i <= count; ++i) {  // the first, full, handshake makes the session
    SSL* client = SSL_new(client_ctx);
    SSL* server = SSL_new(server_ctx);
    BIO* client_bio = nullptr;
    BIO* server_bio = nullptr;
    // A size of 0 asks for the default buffer size; the pair joins the two ends in memory.
    BIO_new_bio_pair(&client_bio, 0, &server_bio, 0);
    // Each SSL reads and writes through one BIO, which SSL_free releases later.
    SSL_set_bio(client, client_bio, client_bio);
    SSL_set_bio(server, server_bio, server_bio);
    SSL_set_connect_state(client);
    SSL_set_accept_state(server);
    // In resume mode every handshake after the first offers the saved session.
    if (resume && session != nullptr) SSL_set_session(client, session);
    const auto start = Clock::now();
    bool client_done = false, server_done = false;
    // Steps the two ends in turn, since each call runs only until it needs data from the other
    // end; the loop stops at 20 steps even if the handshake is not done.
    for (int step = 0; step < 20 && !(client_done && server_done); ++step) {
      if (!client_done) client_done = SSL_do_handshake(client) == 1;
      if (!server_done) server_done = SSL_do_handshake(server) == 1;
    }
    // TLS 1.3 sends the session ticket after the handshake; reading takes it in.
    char byte;
    (void)SSL_read(client, &byte, 1);
    if (i > 0) took += Seconds(Clock::now() - start);
    // One handshake that is not resumed when resumption was asked for drives the total far below
    // zero, so the result cannot pass as a time.
    if (i > 0 && resume && SSL_session_reused(client) != 1) took = -1e9;  // not what was asked
    // Resume mode keeps the first handshake's session; otherwise the saved session is replaced
    // after every handshake and is never offered. SSL_get1_session adds a reference, which the
    // matching free releases.
    if (i == 0 || !resume) {
      if (session != nullptr) SSL_SESSION_free(session);
      session = SSL_get1_session(client);
    }
    // A connection freed without close_notify leaves a session that is not
    // offered again.
    SSL_shutdown(client);
    SSL_shutdown(server);
    SSL_free(client);
    SSL_free(server);
  }
  if (session != nullptr) SSL_SESSION_free(session);
  SSL_CTX_free(server_ctx);
  SSL_CTX_free(client_ctx);
  // Average microseconds over the count timed handshakes.
  return took * 1e6 / count;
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
    // --server replaces the whole list with one name.
    if (flag == "--server") names = {argv[i + 1]};
  }
  // Points OpenSSL's default trust file at the test CA before any TLS is used, so the servers'
  // certificates can be verified.
  setenv("SSL_CERT_FILE", Env("QUILL_FTPS_CA_FILE").c_str(), 1);
  {
    // The test CA's directory holds the servers' certificate and key.
    std::string dir = Env("QUILL_FTPS_CA_FILE");
    // Keeps everything up to and including the last slash; with no slash, npos + 1 wraps to 0 and
    // the files are looked up in the current directory.
    dir = dir.substr(0, dir.find_last_of('/') + 1);
    // 500 timed handshakes without resumption and then 500 with it.
    const double full = InProcessHandshakeMicros(dir + "good.pem", dir + "good.key", 500, false);
    const double resumed = InProcessHandshakeMicros(dir + "good.pem", dir + "good.key", 500, true);
    std::printf("TLS handshake, both ends in this process (processor time only, P-256 certificate):\n");
    std::printf("  full %.0f us, resumed %.0f us (resumed/full %.2f)\n", full, resumed, resumed / full);
  }
  std::printf("FTPS against plain FTP on loopback, median of %d rounds\n", rounds);
  for (const std::string& name : names) {
    const Server plain = Load(name, false);
    const Server tls = Load(name, true);
    // A server is skipped unless both its plain and its TLS endpoint have a host.
    if (plain.host.empty() || tls.host.empty()) {
      std::printf("%s: not started\n", name.c_str());
      continue;
    }
    std::vector<double> small_plain, small_tls, big_plain, big_tls;
    // Plain and TLS take turns within each round, so a slow spell on the machine falls on both.
    for (int r = 0; r < rounds; ++r) {
      small_plain.push_back(StoreSmallFiles(plain, files, r));
      small_tls.push_back(StoreSmallFiles(tls, files, r));
      // big_mib << 20 turns MiB into bytes: 256 gives 268435456.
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
    // The same TLS endpoint with resumption turned off, so every data connection does a full
    // handshake.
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
