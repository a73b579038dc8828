/*
 * Tests NormalisedFingerprint with one 32-byte value: each accepted writing of it must give the
 * colon-grouped upper-case form, and each malformed one must give nothing.
 */
#include "base/fingerprint_text.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

TEST(NormalisedFingerprintTest, TakesTheFormsUsersCopyAndRefusesTheRest) {
  const std::string hex = "83BCB502DEA4CFFE6407AD780716AC260F7561E6964582FA89B1E4F14062DAB6";
  std::string grouped;
  // A colon goes before every pair but the first.
  for (std::size_t i = 0; i < hex.size(); i += 2) grouped += (i ? ":" : "") + hex.substr(i, 2);
  std::string lower_grouped = grouped;
  for (char& c : lower_grouped) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  for (const std::string& written : {grouped, hex, lower_grouped, "SHA256:" + grouped, "sha256:" + hex,
                                     " " + hex.substr(0, 32) + " " + hex.substr(32) + "\t"}) {
    EXPECT_EQ(NormalisedFingerprint(written), grouped) << written;
  }
  // Refused: empty text, one byte short, one byte over, a non-hex letter after 63 digits, and a
  // SHA1 prefix.
  for (const std::string& written : {std::string(), hex.substr(2), hex + "00", hex.substr(1) + "G", "SHA1:" + hex,
                                     // OpenSSH's base64 form names a key, not a certificate.
                                     std::string("SHA256:g7y1At6kz/5kB614BxasJg91YeaWRYL6ibHk8UBi2rY")}) {
    EXPECT_EQ(NormalisedFingerprint(written), std::nullopt) << written;
  }
}

}  // namespace
}  // namespace quill
