// The certificates this computer trusts, loaded into an OpenSSL context: the
// system's own store (on Windows the "ROOT" certificate store, which OpenSSL
// does not read by itself).
#pragma once

#include "base/result.h"

struct ssl_ctx_st;

namespace quill::platform {

Status LoadSystemTrustStore(ssl_ctx_st* context);

}  // namespace quill::platform
