#include "local/trust_store.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <wincrypt.h>
#endif

namespace quill::platform {

#ifdef _WIN32

Status LoadSystemTrustStore(ssl_ctx_st* context) {
  // OpenSSL's own places first: SSL_CERT_FILE and SSL_CERT_DIR still work,
  // which is how a private CA can be added without touching the system.
  (void)SSL_CTX_set_default_verify_paths(context);
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr) return Error{"cannot open the Windows certificate store (ROOT)"};
  X509_STORE* trusted = SSL_CTX_get_cert_store(context);
  int loaded = 0;
  for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr); cert != nullptr;
       cert = CertEnumCertificatesInStore(store, cert)) {
    const unsigned char* der = cert->pbCertEncoded;
    X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
    if (x509 == nullptr) continue;  // a certificate OpenSSL cannot read trusts nothing
    if (X509_STORE_add_cert(trusted, x509) == 1) ++loaded;
    X509_free(x509);
  }
  CertCloseStore(store, 0);
  if (loaded == 0) return Error{"the Windows certificate store (ROOT) holds no usable certificate"};
  return Status::Ok();
}

#else

Status LoadSystemTrustStore(ssl_ctx_st* context) {
  // The distribution's bundle (/etc/ssl/certs on Debian), or SSL_CERT_FILE /
  // SSL_CERT_DIR when set.
  if (SSL_CTX_set_default_verify_paths(context) != 1) return Error{"cannot load the system's trusted certificates"};
  return Status::Ok();
}

#endif

}  // namespace quill::platform
