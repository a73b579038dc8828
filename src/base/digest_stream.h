// A digest fed piece by piece, so that bytes of any length need no more
// memory than one piece: the one place that speaks to the crypto library's
// digests.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quill {

class DigestStream {
 public:
  enum class Algorithm { kMd5, kSha256 };

  explicit DigestStream(Algorithm algorithm);
  ~DigestStream();
  DigestStream(DigestStream&&) noexcept;
  DigestStream& operator=(DigestStream&&) noexcept;

  void Update(std::string_view bytes);
  // The digest of everything fed, as raw bytes; nothing when the crypto
  // library fails or offers no such digest (MD5 under a FIPS-only
  // configuration). Ends the digest: it is taken once.
  std::optional<std::string> Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quill
