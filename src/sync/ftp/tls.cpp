/*
 * Sets up and judges the TLS side of an FTP session. MakeClientContext builds the client context,
 * and PrepareHandshake readies each SSL object for its host before the handshake. After the
 * handshake, Sha256Fingerprint and CertificateProblem turn the peer's certificate and OpenSSL's
 * verify result into a verdict. A pinned fingerprint replaces the chain check; without a pin, any
 * verify error refuses.
 */
#include "sync/ftp/tls.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <asio/ip/address.hpp>

#include "base/fingerprint_text.h"
#include "local/platform.h"

namespace quill::sync::ftp {

namespace {

// Builds the setting the user can copy: fingerprint F and profile p.json give "TlsFingerprint":
// "F" in 'p.json'.
std::string PinAdvice(const std::string& fingerprint, const std::string& profile_file) {
  return "\"TlsFingerprint\": \"" + fingerprint + "\" in '" + profile_file + "'";
}

}  // namespace

std::string Sha256Fingerprint(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // An empty result stands for a missing certificate or a failed digest; on success size ends as
  // 32, the SHA-256 length.
  if (certificate == nullptr || X509_digest(certificate, EVP_sha256(), digest, &size) != 1) return "";
  return FingerprintText(digest, size);
}

std::optional<std::string> CertificateProblem(const TlsPolicy& policy, const std::string& where,
                                              const std::string& fingerprint, const std::string& verify_error) {
  // A pin mismatch refuses the certificate even when verify_error is empty, and a match accepts it
  // even when OpenSSL refused the chain.
  if (!policy.pinned.empty()) {
    // A pinned certificate stands for itself: the user has checked this very
    // certificate, so neither its issuer nor its dates are asked about.
    if (NormalisedFingerprint(policy.pinned) == fingerprint) return std::nullopt;
    return "the TLS certificate of " + where + " has CHANGED: the server offered SHA-256 fingerprint " + fingerprint +
           ", which differs from the one pinned in '" + policy.profile_file +
           "' (someone may be intercepting the connection); if the change is expected, set " +
           PinAdvice(fingerprint, policy.profile_file);
  }
  // Without a pin, OpenSSL's verdict alone decides.
  if (verify_error.empty()) return std::nullopt;
  return "the TLS certificate of " + where + " is not trusted (" + verify_error +
         "): the server offered SHA-256 fingerprint " + fingerprint +
         "; if this is the server's own certificate, pin it with " + PinAdvice(fingerprint, policy.profile_file);
}

Result<std::unique_ptr<asio::ssl::context>> MakeClientContext() {
  auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX* native = context->native_handle();
  // A failure to set the floor is an error rather than a fallback to older versions.
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1) return Error{"cannot require TLS 1.2 or newer"};
  SSL_CTX_set_options(native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  // A trust store that cannot be loaded aborts the context, keeping the platform's error text.
  if (auto loaded = platform::LoadSystemTrustStore(native); !loaded) return Error{loaded.error()};
  return context;
}

bool IsEndOfStream(const asio::error_code& ec) {
  // asio reports stream_truncated when the TLS peer closed its TCP side without close_notify.
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

void AcknowledgeAtOnce(asio::ip::tcp::socket& socket) {
  platform::AcknowledgeEverySegment(static_cast<platform::SocketHandle>(socket.native_handle()));
}

Status PrepareHandshake(SSL* ssl, const std::string& host) {
  asio::error_code not_address;
  // The parse only classifies host: an error means a name rather than a literal IPv4 or IPv6
  // address.
  asio::ip::make_address(host, not_address);
  if (not_address) {
    // Server Name Indication: shared hosting serves many names on one address.
    if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1) {
      return Error{"cannot check the certificate for the host name '" + host + "'"};
    }
    // "*.example.com" stands for one label only, never for "a.b.example.com".
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  } else if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1) {
    return Error{"cannot check the certificate for the address " + host};
  }
  return Status::Ok();
}

}  // namespace quill::sync::ftp
