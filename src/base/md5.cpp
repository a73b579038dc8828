#include "base/md5.h"

#include <openssl/evp.h>

namespace quill {

struct Md5::State {
  State() : context(EVP_MD_CTX_new()) {
    usable = context != nullptr && EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1;
  }
  ~State() { EVP_MD_CTX_free(context); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  EVP_MD_CTX* context;
  bool usable;
};

Md5::Md5() : state_(std::make_unique<State>()) {}
Md5::~Md5() = default;
Md5::Md5(Md5&&) noexcept = default;
Md5& Md5::operator=(Md5&&) noexcept = default;

void Md5::Update(std::string_view bytes) {
  if (!state_->usable || bytes.empty()) return;
  state_->usable = EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) == 1;
}

std::optional<std::string> Md5::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!state_->usable || EVP_DigestFinal_ex(state_->context, digest, &size) != 1) return std::nullopt;
  state_->usable = false;
  return LowerHex(std::string_view(reinterpret_cast<const char*>(digest), size));
}

}  // namespace quill
