#include "base/base64.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

// RFC 4648's own examples, both ways, and binary bytes round trip.
TEST(Base64Test, EncodesAndDecodesTheStandardExamples) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(EncodeBase64(bytes), text);
    EXPECT_EQ(DecodeBase64(text), bytes) << text;
  }
  std::string binary;
  for (int c = 0; c < 256; ++c) binary += static_cast<char>(c);
  EXPECT_EQ(DecodeBase64(EncodeBase64(binary)), binary);
  EXPECT_EQ(EncodeBase64("\xfb\xff"), "+/8=");
}

// A value edited by hand or cut short is refused, never read as other bytes.
TEST(Base64Test, RefusesAnythingButExactBase64) {
  for (const char* text : {"Zg", "Zg=", "Zm9", "Zm 9v", "Zm9v\n", "Zm9-", "Z===", "Zg=a", "Zm=v",
                           "====", "Zh==", "Zm9=", "Zm8=Zm8=", "é12"}) {
    EXPECT_FALSE(DecodeBase64(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace quill
