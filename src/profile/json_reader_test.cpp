/*
 * Checks ParseProfile and ParseReleaseLog against the reading rules stated beside them. Each test
 * runs a table of cases through the reader and compares either the parsed record or the exact
 * error text. WithHost and WithPort build a default Profile with one field set, so an expected
 * value names only what its case should change. Error cases check the kind (parse or type), the
 * line and column, and that the text stays on one line.
 */
#include "profile/json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace quill {
namespace {

// Compares the listed fields one by one. connections is an optional, so an absent count and a
// written 0 compare unequal, which the Connections cases rely on.
bool operator==(const Profile& a, const Profile& b) {
  return a.local_release_path == b.local_release_path && a.connection_type == b.connection_type && a.host == b.host &&
         a.port == b.port && a.username == b.username && a.password == b.password &&
         a.remote_directory == b.remote_directory && a.password_env == b.password_env &&
         a.tls_fingerprint == b.tls_fingerprint && a.private_key_file == b.private_key_file &&
         a.connections == b.connections;
}

// A default Profile with only host set, so an expected value in the tables spells out just the
// field its case fills.
Profile WithHost(std::string host) {
  Profile conf;
  conf.host = std::move(host);
  return conf;
}

// Like WithHost, but for the port. The parameter is 64-bit so that the cases beyond 16 bits and
// below zero fit.
Profile WithPort(std::int64_t port) {
  Profile conf;
  conf.port = port;
  return conf;
}

TEST(JsonReaderTest, ReadsAWholeProfile) {
  // Escapes are undone twice. Four backslashes in the source become two in the JSON text and one
  // in the field, so LocalReleasePath reads C:\web, and the escaped quote in Password reads p"w.
  Result<Profile> conf = ParseProfile(
      "{\n\t\"LocalReleasePath\": \"C:\\\\web\\\\release\",\n\t\"ConnectionType\": \"SFTP\",\n\t\"Host\": \"h\",\n"
      "\t\"Port\": 22,\n\t\"Username\": \"u\",\n\t\"Password\": \"p\\\"w\",\n\t\"RemotetDirectory\": \"/var/www\",\n"
      "\t\"PasswordEnv\": \"SITE_PASS\",\n\t\"TlsFingerprint\": \"AB:CD\",\n\t\"PrivateKeyFile\": \"C:\\\\k\",\n"
      "\t\"Connections\": 4,\n\t\"ProtectedPassword\": \"c2VhbGVk\"\n}");
  ASSERT_TRUE(conf.ok()) << conf.error();
  // Aggregate order of Profile: release path, type, host, port, username, password,
  // RemotetDirectory, PasswordEnv, TlsFingerprint, PrivateKeyFile, Connections, ProtectedPassword.
  // The last is the text exactly as written in the file.
  Profile want{"C:\\web\\release", "SFTP",      "h",     22,      "u", "p\"w",
               "/var/www",         "SITE_PASS", "AB:CD", "C:\\k", 4,   "c2VhbGVk"};
  EXPECT_TRUE(*conf == want);
}

TEST(JsonReaderTest, ProfileMembersFollowTheReadingRules) {
  struct Case {
    const char* name;
    std::string text;
    Profile want;
  } cases[] = {
      {"key in other letter case", R"({"host": "a", "PORT": 21})",
       [] {
         // Both keys differ from their field names only in letter case, and they still fill host
         // and port.
         auto c = WithHost("a");
         c.port = 21;
         return c;
       }()},
      {"later duplicate wins", R"({"Host": "a", "Host": "b"})", WithHost("b")},
      {"exact key, then other case", R"({"Host": "b", "host": "a"})", WithHost("a")},
      {"other case, then exact key", R"({"host": "a", "Host": "b"})", WithHost("b")},
      {"null leaves the field", R"({"Host": "a", "Host": null, "Port": 5, "port": null})",
       [] {
         // Neither null clears a field: Host keeps "a", and the small-letter port's null leaves
         // the 5 set by the exact key.
         auto c = WithHost("a");
         c.port = 5;
         return c;
       }()},
      {"unknown keys skipped whole", R"({"x": {"Host": "no", "y": [1, {"z": null}]}, "Host": "h", "w": [true]})",
       WithHost("h")},
      {"the plainly spelt remote key matches nothing", R"({"RemoteDirectory": "/www"})", Profile{}},
      {"top-level null", "null", Profile{}},
      {"empty object", " {} ", Profile{}},
      {"port beyond 16 bits", R"({"Port": 70000})", WithPort(70000)},
      {"negative port", R"({"Port": -5})", WithPort(-5)},
      {"largest port", R"({"Port": 9223372036854775807})", WithPort(9223372036854775807)},
      {"escapes decoded", R"({"Host": "a\tb\u00e9"})", WithHost("a\tb\xC3\xA9")},
      {"long s matches s, as letter case goes", "{\"Ho\xC5\xBFt\": \"h\"}", WithHost("h")},
      // An optional number is there once written, 0 included; null leaves it out.
      {"connections 0 is written", R"({"Connections": 0})",
       [] {
         // Built by hand because WithHost and WithPort leave connections absent, and the
         // comparison has to tell a written 0 from an absent count.
         Profile c;
         c.connections = 0;
         return c;
       }()},
      {"connections null", R"({"Connections": null})", Profile{}},
  };
  // Every case must parse. A failure prints the case name and the reader's error, and the ASSERT
  // stops the loop at the first such case.
  for (const Case& c : cases) {
    Result<Profile> conf = ParseProfile(c.text);
    ASSERT_TRUE(conf.ok()) << c.name << ": " << conf.error();
    EXPECT_TRUE(*conf == c.want) << c.name;
  }
}

TEST(JsonReaderTest, ProfileFaultsAreErrorsWithTheirPlace) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // the whole text, or its start when it ends in "..."
  } cases[] = {
      {"empty text", "", "parse error at line 1, column 1: ..."},
      {"byte-order mark", "\xEF\xBB\xBF{}", "parse error at line 1, column 1: a byte-order mark is not allowed"},
      {"trailing comma", "{\"Host\": \"h\",\n}", "parse error at line 2, column 1: ..."},
      {"missing brace", R"({"Host": "h")", "parse error at line 1, column 13: ..."},
      {"no JSON escape", R"({"LocalReleasePath": "C:\web"})", "parse error at line 1, column 26: ..."},
      {"comment", "{} // x", "parse error at line 1, column 4: ..."},
      {"two documents", "{} {}", "parse error at line 1, column 4: ..."},
      {"quoted port", "{\n  \"Port\": \"22\"\n}",
       "type error at line 2, column 14: the value of \"Port\" must be a whole number, not a string"},
      {"port with fraction", R"({"Port": 22.0})",
       "type error at line 1, column 13: the value of \"Port\" must be a whole number without fraction or exponent: "
       "22.0"},
      {"port with exponent", R"({"Port": 2e1})",
       "type error at line 1, column 12: the value of \"Port\" must be a whole number without fraction or exponent: "
       "2e1"},
      {"port beyond 64 bits", R"({"Port": 9223372036854775808})",
       "type error at line 1, column 28: the value of \"Port\" is out of range: 9223372036854775808"},
      {"port far below 64 bits", R"({"Port": -9223372036854775809})",
       "type error at line 1, column 29: the value of \"Port\" is out of range: -9223372036854775809"},
      {"port as boolean", R"({"port": true})",
       "type error at line 1, column 13: the value of \"Port\" must be a whole number, not a boolean"},
      {"number for a text", R"({"Host": 5})",
       "type error at line 1, column 10: the value of \"Host\" must be a string, not a number"},
      {"object for a text", R"({"Host": {"a": 1}})",
       "type error at line 1, column 10: the value of \"Host\" must be a string, not an object"},
      {"array for a text", R"({"Host": []})",
       "type error at line 1, column 10: the value of \"Host\" must be a string, not an array"},
      {"array at the top", "[]",
       "type error at line 1, column 1: the document must be an object or null, not an array"},
      {"text at the top", "\"x\"",
       "type error at line 1, column 3: the document must be an object or null, not a string"},
      {"first type error wins", R"({"Host": 1, "Port": "2"})", "type error at line 1, column 10: ..."},
      {"syntax error beats an earlier type error", R"({"Host": 1, })", "parse error at line 1, column 13: ..."},
      {"raw line end in a text", "{\"Host\": \"a\nb\"}", "parse error at line 2, column 0: ..."},
  };
  // A column points at a scalar's last character, and at the opening bracket of an object or
  // array. In {"Port": 22.0} the number starts at column 10 and its last digit is column 13. In
  // {"Host": []} the bracket is column 10.
  for (const Case& c : cases) {
    Result<Profile> conf = ParseProfile(c.text);
    // In {"Host": 1, } the type error at column 10 is not reported; the trailing comma's parse
    // error at column 13 is. Among type errors alone, only the first is reported.
    ASSERT_FALSE(conf.ok()) << c.name;
    const std::string& error = conf.error();
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.name << ": " << error;
    // A pattern ending in "..." matches by prefix, and the error must be longer than that prefix,
    // so some description follows the place.
    if (c.error.ends_with("...")) {
      EXPECT_EQ(error.substr(0, c.error.size() - 3), c.error.substr(0, c.error.size() - 3)) << c.name << ": " << error;
      EXPECT_GT(error.size(), c.error.size()) << c.name << ": " << error;
    } else {
      EXPECT_EQ(error, c.error) << c.name;
    }
  }
}

// The log's keys path and md5f are matched like profile keys, and md5f fills the md5 field that is
// compared below.
TEST(JsonReaderTest, ReleaseLogFollowsTheSameRules) {
  struct Case {
    const char* name;
    std::string text;
    ReleaseLog want;
  } cases[] = {
      {"empty array", "[]", {}},
      {"top-level null", "null", {}},
      {"null element is an empty entry", "[null, {\"path\": \"a\"}]", {{"", ""}, {"a", ""}}},
      {"entries in file order, other letter case, extra keys",
       R"([{"path": "b", "md5f": "1"}, {"Path": "a", "MD5F": "2", "size": [1, {"x": 2}]}])",
       {{"b", "1"}, {"a", "2"}}},
      {"null values and duplicates", R"([{"path": "a", "path": null, "md5f": "x", "md5f": ""}])", {{"a", ""}}},
  };
  for (const Case& c : cases) {
    Result<ReleaseLog> log = ParseReleaseLog(c.text);
    ASSERT_TRUE(log.ok()) << c.name << ": " << log.error();
    // Sizes are checked first, so the index loop below never reads past either list.
    ASSERT_EQ(log->size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ((*log)[i].path, c.want[i].path) << c.name;
      EXPECT_EQ((*log)[i].md5, c.want[i].md5) << c.name;
    }
  }
  // Faults are compared whole. Columns follow the profile rule; for example, in ["a"] the string
  // element's closing quote is at column 4.
  struct Fault {
    const char* name;
    std::string text;
    std::string error;
  } faults[] = {
      {"object at the top", R"({"path": "a"})",
       "type error at line 1, column 1: the document must be an array or null, not an object"},
      {"text element", R"(["a"])",
       "type error at line 1, column 4: an element of the list must be an object or null, not a string"},
      {"nested array element", R"([[]])",
       "type error at line 1, column 2: an element of the list must be an object or null, not an array"},
      {"number for a path", R"([{"path": 1}])",
       "type error at line 1, column 11: the value of \"path\" must be a string, not a number"},
      {"byte-order mark", "\xEF\xBB\xBF[]", "parse error at line 1, column 1: a byte-order mark is not allowed"},
  };
  for (const Fault& f : faults) {
    Result<ReleaseLog> log = ParseReleaseLog(f.text);
    ASSERT_FALSE(log.ok()) << f.name;
    EXPECT_EQ(log.error(), f.error) << f.name;
  }
  // rfind from position 0 can only match at the start, so this checks that the empty log's error
  // begins with its place, whatever description follows.
  EXPECT_EQ(ParseReleaseLog("").error().rfind("parse error at line 1, column 1: ", 0), 0u);
}

}  // namespace
}  // namespace quill
