/*
 * Implements DigestStream over an OpenSSL digest context kept in State. The usable flag turns
 * false when context setup or any OpenSSL call fails, and after Finish, so later Update calls do
 * nothing and Finish gives nothing.
 */
#include "base/digest_stream.h"

#include <openssl/evp.h>

namespace quill {

struct DigestStream::State {
  explicit State(const EVP_MD* algorithm) : context(EVP_MD_CTX_new()) {
    usable = context != nullptr && algorithm != nullptr && EVP_DigestInit_ex(context, algorithm, nullptr) == 1;
  }
  ~State() { EVP_MD_CTX_free(context); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  EVP_MD_CTX* context;
  bool usable;
};

DigestStream::DigestStream(Algorithm algorithm)
    : state_(std::make_unique<State>(algorithm == Algorithm::kMd5 ? EVP_md5() : EVP_sha256())) {}
DigestStream::~DigestStream() = default;
DigestStream::DigestStream(DigestStream&&) noexcept = default;
DigestStream& DigestStream::operator=(DigestStream&&) noexcept = default;

void DigestStream::Update(std::string_view bytes) {
  // Empty pieces are skipped; a failed update leaves the stream unusable, so its digest is never
  // taken.
  if (!state_->usable || bytes.empty()) return;
  state_->usable = EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) == 1;
}

std::optional<std::string> DigestStream::Finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!state_->usable || EVP_DigestFinal_ex(state_->context, digest, &size) != 1) return std::nullopt;
  state_->usable = false;
  return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace quill
