// FTP over explicit TLS against real servers (pyftpdlib, vsftpd, pure-ftpd,
// each requiring TLS for the login and the data) with a test CA, and
// pyftpdlib with each kind of certificate the run must refuse.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "sync/ftp/client.h"
#include "sync/ftp/ftp_remote.h"
#include "sync/ftp/ftp_test_servers.h"

namespace quill::sync::ftp {
namespace {

using ::testing::AllOf;
using testing::EnvOrEmpty;
using ::testing::HasSubstr;
using testing::LoadServer;
using ::testing::Not;
using testing::TestServer;

std::vector<std::string> TlsServerNames() {
  std::istringstream names(EnvOrEmpty("QUILL_FTPS_SERVERS"));
  return {std::istream_iterator<std::string>(names), std::istream_iterator<std::string>()};
}

// The program trusts the system's store; OpenSSL reads SSL_CERT_FILE in its
// place, which is how the test CA gets in.
void TrustTestCa() {
  const std::string ca = EnvOrEmpty("QUILL_FTPS_CA_FILE");
  ASSERT_FALSE(ca.empty()) << "run through tests/servers/run_with.py --servers ftp";
  setenv("SSL_CERT_FILE", ca.c_str(), 1);
}

TlsPolicy PolicyFor(const TestServer& server, const std::string& pinned = "") {
  return TlsPolicy{server.host, pinned, server.name + ".json"};
}

// Connect, TLS, login, PROT P: a client ready for transfers, or the first failure.
Status OpenSecure(Client& client, const TestServer& server, const std::string& pinned = "") {
  if (auto ok = client.Connect(server.host, std::to_string(server.port)); !ok) return ok;
  if (auto ok = client.StartTls(PolicyFor(server, pinned)); !ok) return ok;
  if (auto ok = client.Login(server.user, server.password); !ok) return ok;
  return client.ProtectData();
}

ByteSource SourceOf(const std::string& bytes) {
  auto at = std::make_shared<std::size_t>(0);
  return [bytes, at](char* buffer, std::size_t size) -> Result<std::size_t> {
    std::size_t n = std::min(size, bytes.size() - *at);
    std::memcpy(buffer, bytes.data() + *at, n);
    *at += n;
    return n;
  };
}

class FtpsServerTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    TrustTestCa();
    server_ = LoadServer(GetParam());
    ASSERT_FALSE(server_.host.empty()) << "run through tests/servers/run_with.py --servers ftp";
  }
  TestServer server_;
};

// Every kind of transfer, the small store that travels with its command and
// a streamed one, each on a data connection that resumed the control
// connection's session (vsftpd refuses any other).
TEST_P(FtpsServerTest, TransfersOverTlsResumeTheControlSession) {
  Client client;
  ASSERT_TRUE(OpenSecure(client, server_).ok());
  const std::string dir = server_.Remote("tls-transfers");
  ASSERT_EQ(client.PathCommand("MKD", dir)->code, 257);
  std::string large(3 << 20, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7919) >> 5);
  const std::string small = "<h1>small</h1>\r\n";

  ASSERT_TRUE(client.Store(dir + "/small.html", SourceOf(small)).ok());
  ASSERT_TRUE(client.Store(dir + "/large.bin", SourceOf(large)).ok());
  auto listing = client.ListDirectory(dir);
  ASSERT_TRUE(listing.ok()) << listing.error();
  EXPECT_EQ(listing->size(), 2u);
  auto back = client.Retrieve(dir + "/large.bin", large.size());
  ASSERT_TRUE(back.ok() && back->has_value()) << (back.ok() ? "not opened" : back.error());
  EXPECT_TRUE(**back == large) << "retrieved " << (*back)->size() << " bytes";
  EXPECT_EQ(client.Retrieve(dir + "/small.html", small.size())->value_or(""), small);

  EXPECT_EQ(client.tls_counts().handshakes, 5);
  // pure-ftpd does not offer resumption; the others take every resumed session.
  if (GetParam() != "pureftpd_tls") {
    EXPECT_EQ(client.tls_counts().resumed, 5);
  }
  EXPECT_TRUE(client.Quit().ok());
}

// The transport as the run opens it: the profile's pin is optional, and a
// trusted certificate needs none. A second session takes what the first
// login learnt, and still sends and reads files and opens a tree's start.
TEST_P(FtpsServerTest, RunConnectionSendsAndReadsFiles) {
  ConnectParams params = server_.Params();
  params.tls = true;
  ftp::KnownLogin known;
  auto connection = ConnectFtp(params, known);
  ASSERT_TRUE(connection.remote) << connection.failure->error;
  auto second = ConnectFtp(params, known);
  ASSERT_TRUE(second.remote) << second.failure->error;
  EXPECT_FALSE(second.round_trip.has_value()) << "the second login asked again";
  const std::string dir = server_.Remote("tls-run");
  ASSERT_TRUE(connection.remote->MakeDir(dir).ok());
  for (auto* session : {connection.remote.get(), second.remote.get()}) {
    ASSERT_TRUE(session->WriteFile(dir + "/log.json", "[]\r\n").ok());
    EXPECT_EQ(session->ReadWholeFile(dir + "/log.json", 4)->value_or(""), "[]\r\n");
  }
  TreeStart opened = second.remote->OpenTreeStart(dir);
  EXPECT_FALSE(opened.made);
  ASSERT_TRUE(opened.listing.has_value() && opened.listing->ok() && opened.listing->value().has_value());
  EXPECT_EQ(opened.listing->value()->size(), 1u);
  EXPECT_TRUE(second.remote->Close().ok());
  EXPECT_TRUE(connection.remote->Close().ok());
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpsServerTest, ::testing::ValuesIn(TlsServerNames()),
                         [](const auto& info) { return info.param; });

// The reason resumption matters: vsftpd turns away a data connection that
// brings a session of its own.
TEST(FtpsResumption, VsftpdRefusesDataConnectionsWithAFreshSession) {
  TrustTestCa();
  TestServer server = LoadServer("vsftpd_tls");
  Client client;
  ASSERT_TRUE(OpenSecure(client, server).ok());
  client.set_tls_resumption(false);
  auto listing = client.ListDirectory(server.remote_root);
  ASSERT_FALSE(listing.ok());
  // The server's own reason reaches the error list, not a TLS alert.
  EXPECT_THAT(listing.error(), HasSubstr("522 "));
}

struct CertificateCase {
  std::string label;
  std::string server;
  std::string pin;                 // "own": the server's own fingerprint; "other": another one
  std::vector<std::string> error;  // expected parts of the error; empty: accepted
  std::string host = "";           // the profile's host, when not the server's address
};

// Cases show under their labels, not as a dump of their bytes.
void PrintTo(const CertificateCase& c, std::ostream* out) { *out << c.label; }

class FtpsCertificateTest : public ::testing::TestWithParam<CertificateCase> {};

// Each refusal comes before USER (the connection's message, not the login's),
// names the fingerprint the server offered and says how to pin it.
TEST_P(FtpsCertificateTest, AcceptsOnlyTrustedOrPinnedCertificates) {
  TrustTestCa();
  const CertificateCase& c = GetParam();
  TestServer server = LoadServer(c.server);
  ASSERT_FALSE(server.host.empty());
  std::string env_name = "QUILL_FTP_" + c.server + "_FINGERPRINT";
  for (char& ch : env_name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string own = EnvOrEmpty(env_name);
  ASSERT_EQ(own.size(), 95u);
  const std::string other = "SHA256:" + std::string(64, 'a');
  ConnectParams params = server.Params();
  params.tls = true;
  if (!c.host.empty()) params.host = c.host;
  if (c.pin == "own") params.tls_fingerprint = own;
  // Pins are taken as users copy them: any letter case, colons or not.
  if (c.pin == "own-plain") {
    for (char ch : own) {
      if (ch != ':') params.tls_fingerprint += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
  }
  if (c.pin == "other") params.tls_fingerprint = other;

  auto connection = ConnectFtp(params);
  if (c.error.empty()) {
    ASSERT_TRUE(connection.remote) << connection.failure->error;
    EXPECT_TRUE(connection.remote->Close().ok());
    return;
  }
  ASSERT_FALSE(connection.remote);
  EXPECT_EQ(connection.failure->cause, FatalCause::kCertificate);
  const std::string& error = connection.failure->error;
  for (const auto& part : c.error) EXPECT_THAT(error, HasSubstr(part));
  EXPECT_THAT(error,
              AllOf(HasSubstr("SHA-256 fingerprint " + own), HasSubstr("\"TlsFingerprint\": \"" + own + "\""),
                    HasSubstr("'" + params.profile_file + "'"), Not(HasSubstr("\n")), Not(HasSubstr(server.password))));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FtpsCertificateTest,
    ::testing::Values(CertificateCase{"SelfSignedNotPinned", "pyftpdlib_self_signed", "", {"not trusted (self-signed"}},
                      CertificateCase{"SelfSignedPinned", "pyftpdlib_self_signed", "own", {}},
                      CertificateCase{"SelfSignedPinnedPlainHex", "pyftpdlib_self_signed", "own-plain", {}},
                      CertificateCase{"SelfSignedOtherPin", "pyftpdlib_self_signed", "other", {"has CHANGED"}},
                      CertificateCase{"TrustedButOtherPin", "pyftpdlib_tls", "other", {"has CHANGED"}},
                      CertificateCase{"TrustedByName", "pyftpdlib_tls", "", {}, "localhost"},
                      CertificateCase{"WrongAddress", "pyftpdlib_wrong_host", "", {"not trusted (IP address mismatch"}},
                      CertificateCase{
                          "WrongHostName", "pyftpdlib_wrong_host", "", {"not trusted (hostname mismatch"}, "localhost"},
                      CertificateCase{"Expired", "pyftpdlib_expired", "", {"not trusted (certificate has expired"}}),
    [](const auto& info) { return info.param.label; });

// Asked for TLS, a server without it is left before anything else is said:
// no fallback to clear text.
TEST(FtpsRefusal, ServerWithoutAuthTlsIsNotUsedInClearText) {
  TrustTestCa();
  TestServer server = LoadServer("pyftpdlib");
  ConnectParams params = server.Params();
  params.tls = true;
  auto connection = ConnectFtp(params);
  ASSERT_FALSE(connection.remote);
  EXPECT_EQ(connection.failure->cause, FatalCause::kConnectFtp);
  EXPECT_THAT(connection.failure->error,
              AllOf(HasSubstr("does not offer TLS (AUTH TLS: 5"), HasSubstr("not continued in clear text")));
}

}  // namespace
}  // namespace quill::sync::ftp
