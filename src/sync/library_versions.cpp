#include "sync/library_versions.h"

#include <libssh/libssh.h>
#include <openssl/crypto.h>

namespace quill::sync {

std::vector<std::string> LibraryVersions() {
  // "0.10.6/openssl/zlib": the version, then the parts it was built with.
  std::string libssh = ssh_version(0);
  libssh = libssh.substr(0, libssh.find('/'));
  return {OpenSSL_version(OPENSSL_VERSION), "libssh " + libssh};
}

}  // namespace quill::sync
