// FTP over explicit TLS: the certificate check, and the one connection type
// that control and data connections share (plain TCP until TLS is started).
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quill::sync::ftp {

// What the server's certificate is checked against.
struct TlsPolicy {
  std::string host;          // the name (or address) the certificate must be for
  std::string pinned;        // a SHA-256 fingerprint the user pinned, or empty
  std::string profile_file;  // the profile, named in how to pin
};

// The certificate's SHA-256 fingerprint in the form FingerprintText gives.
std::string Sha256Fingerprint(X509* certificate);

// The verdict on a certificate after the handshake: nothing when it may be
// used, else the error text, which names the fingerprint and how to pin it.
// verify_error is OpenSSL's reason for refusing the chain or the name, empty
// when it found none.
std::optional<std::string> CertificateProblem(const TlsPolicy& policy, const std::string& where,
                                              const std::string& fingerprint, const std::string& verify_error);

// A client context: TLS 1.2 or newer, the system's trusted certificates.
Result<std::unique_ptr<asio::ssl::context>> MakeClientContext();

// One TCP connection that speaks TLS once StartTls has been called. Reads and
// writes go through TLS or straight to the socket; movable (the socket lives
// on the heap, the TLS stream refers to it).
class Channel {
 public:
  using executor_type = asio::ip::tcp::socket::executor_type;

  explicit Channel(asio::io_context& io) : tcp_(std::make_unique<asio::ip::tcp::socket>(io)) {}

  executor_type get_executor() { return tcp_->get_executor(); }
  asio::ip::tcp::socket& tcp() { return *tcp_; }
  bool secure() const { return tls_ != nullptr; }
  asio::ssl::stream<asio::ip::tcp::socket&>& tls() { return *tls_; }
  SSL* ssl() { return tls_->native_handle(); }

  // Wraps the connection in TLS for a client; the handshake is the caller's.
  void StartTls(asio::ssl::context& context) {
    tls_ = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket&>>(*tcp_, context);
  }

  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    if (tls_) {
      tls_->async_read_some(buffers, std::forward<Handler>(handler));
    } else {
      tcp_->async_read_some(buffers, std::forward<Handler>(handler));
    }
  }
  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    if (tls_) {
      tls_->async_write_some(buffers, std::forward<Handler>(handler));
    } else {
      tcp_->async_write_some(buffers, std::forward<Handler>(handler));
    }
  }

  void Close() {
    asio::error_code ignored;
    tcp_->close(ignored);
  }
  // Drops the connection with a reset, so that the server takes the transfer
  // as broken rather than as a short file.
  void Abort() {
    asio::error_code ignored;
    tcp_->set_option(asio::socket_base::linger(true, 0), ignored);
    tcp_->close(ignored);
  }

 private:
  std::unique_ptr<asio::ip::tcp::socket> tcp_;
  std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket&>> tls_;
};

// Whether a read ended because the peer finished sending: a clean end, or a
// TLS peer that closed without its close_notify (the transfer's reply on the
// control connection still says whether all arrived).
bool IsEndOfStream(const asio::error_code& ec);

// Asks the system to acknowledge what arrives at once rather than after its
// delay. A TLS server writes its last records (a data record, then
// close_notify) one by one, and a server that leaves Nagle's algorithm on
// holds the second back until the first is acknowledged: 40 ms on Linux, up
// to 200 ms on Windows, per data connection. Linux forgets the request after
// a while, so it is made again before each wait; Windows keeps it.
void AcknowledgeAtOnce(asio::ip::tcp::socket& socket);

// Prepares the client side of a handshake: the name for SNI, and the host
// name or address that OpenSSL checks against the certificate.
Status PrepareHandshake(SSL* ssl, const std::string& host);

}  // namespace quill::sync::ftp
