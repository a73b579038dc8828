#include "profile/protected_password.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "local/platform.h"
#include "profile/json_reader.h"

namespace quill {
namespace {

// What --protect-password writes: the program reads the same profile, with
// the password's every spelling emptied and the sealed one beside it; the
// user's other keys, unknown ones included, keep their values and places.
TEST(WithProtectedPasswordTest, ChangesOnlyThePassword) {
  const std::string before = R"({"Host": "h\u00e9", "password": "a", "Port": 2222, "Notes": {"x": [1, null]},
    "PROTECTEDPASSWORD": "old", "Password": "b", "Username": "u"})";
  Result<std::string> after = WithProtectedPassword(before, "c2VhbGVk");
  ASSERT_TRUE(after.ok()) << after.error();

  const auto json = nlohmann::ordered_json::parse(*after);
  std::vector<std::string> keys;
  for (const auto& member : json.items()) keys.push_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"Host", "password", "ProtectedPassword", "Port", "Notes", "Password",
                                            "Username"}));
  EXPECT_EQ(json["Notes"], nlohmann::ordered_json::parse(R"({"x": [1, null]})"));
  EXPECT_EQ(after->rfind("{\n\t\"Host\": ", 0), 0u);  // written as new profiles are

  Result<Profile> read = ParseProfile(*after);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->password, "");
  EXPECT_EQ(read->protected_password, "c2VhbGVk");
  EXPECT_EQ(read->host, "h\u00e9");
  EXPECT_EQ(read->port, 2222);
  EXPECT_EQ(read->username, "u");

  // A profile without a password gets the key all the same.
  Result<std::string> added = WithProtectedPassword(R"({"Host": "h"})", "c2VhbGVk");
  ASSERT_TRUE(added.ok());
  EXPECT_EQ(ParseProfile(*added)->protected_password, "c2VhbGVk");

  for (const char* not_an_object : {"null", "[]", "\"x\"", "{", ""}) {
    EXPECT_FALSE(WithProtectedPassword(not_an_object, "c2VhbGVk").ok()) << not_an_object;
  }
}

// Sealed for this user, the password comes back; altered, or not base64, it
// does not. Off Windows nothing seals, and says so.
TEST(SealPasswordTest, RoundTripsForThisUserOnly) {
  EXPECT_EQ(UnsealPassword("not base64").error(), "the value is not base64");
  Result<std::string> sealed = SealPassword("p\u00e4ss word");
  if (!platform::CanProtectSecrets()) {
    ASSERT_FALSE(sealed.ok());
    EXPECT_EQ(sealed.error(), "passwords are protected only by the Windows program");
    EXPECT_EQ(UnsealPassword("c2VhbGVk").error(), "a protected password can be read only by the Windows program");
    return;
  }
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  EXPECT_EQ(sealed->find("p\u00e4ss"), std::string::npos);
  EXPECT_EQ(UnsealPassword(*sealed).value(), "p\u00e4ss word");
  std::string altered = *sealed;
  // A change in the signature at its end: what Wine checks (it seals with one
  // key for every user), while Windows checks the whole against the user's key.
  const std::size_t at = altered.size() - 6;
  altered[at] = altered[at] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(UnsealPassword(altered).ok());
}

}  // namespace
}  // namespace quill
