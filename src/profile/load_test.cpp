/*
 * Drives TryLoadAll end to end in a temporary directory. The fixture writes a release directory
 * site whose archive/logrelease.json holds kLog; each test writes a profile as connections/p.json
 * and loads it with an environment read from the fixture's map. ProfileText makes every profile
 * from one valid SFTP profile with members replaced or dropped, so a case changes only what it
 * tests. Failures are judged by the text screen::LoadFailureText composes, so a check's order,
 * kind and facts are all seen through the user's message. Some cases branch on the platform, for
 * sealing secrets and for the SSH agent variable.
 */
#include "profile/load.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "console/load_failure_text.h"
#include "local/path_text.h"
#include "local/platform.h"
#include "profile/protected_password.h"
#include "testing/testing.h"

namespace quill {
namespace {

// Two entries, the first for the archive directory itself with an empty md5f. This is the log a
// test reads unless it writes its own.
constexpr const char* kLog = R"([{"path": "archive", "md5f": ""}, {"path": "index.html", "md5f": "abc"}])";

// A profile that passes every check, with some members replaced by raw JSON
// values (an empty replacement drops the member).
std::string ProfileText(const std::string& release, const std::map<std::string, std::string>& replaced = {}) {
  // The members go into a std::map, so the text lists them by key in byte order, not in the order
  // written here. The release path goes through nlohmann::json so that its backslashes and quotes
  // come out escaped.
  std::map<std::string, std::string> members = {{"LocalReleasePath", nlohmann::json(release).dump()},
                                                {"ConnectionType", "\"SFTP\""},
                                                {"Host", "\"h\""},
                                                {"Port", "22"},
                                                {"Username", "\"u\""},
                                                {"Password", "\"p\""},
                                                {"RemotetDirectory", "\"/www\""}};
  // A replacement overwrites a member or adds a key the base lacks, such as PasswordEnv. An empty
  // string marks the member to be dropped below.
  for (const auto& [key, value] : replaced) members[key] = value;
  std::string text = "{";
  for (const auto& [key, value] : members) {
    if (value.empty()) continue;
    // text is still "{" before the first member, so a comma goes only between members. For
    // example, {{"Port", ""}} yields six members and no Port key.
    if (text.size() > 1) text += ", ";
    text += "\"" + key + "\": " + value;
  }
  return text + "}";
}

// The loader returns facts; what the user reads is composed from them.
std::string Message(const LoadFailure& failure) { return screen::LoadFailureText(failure); }

class LoadAllTest : public ::testing::Test {
 protected:
  LoadAllTest() {
    // TryLoadAll looks for the log at LocalReleasePath/archive/logrelease.json, so a profile
    // pointing at site finds the file written on the next line.
    release_ = (dir_.path() / "site").string();
    dir_.Write("site/archive/logrelease.json", kLog);
  }

  // The program's environment as the loader sees it, set by each test.
  std::optional<std::string> Variable(std::string_view name) const {
    auto found = environment_.find(std::string(name));
    return found == environment_.end() ? std::nullopt : std::optional<std::string>(found->second);
  }

  std::variant<LoadedRelease, LoadFailure> Load(const std::filesystem::path& path) {
    // The lambda reads environment_ through this at call time, so a test may change the map after
    // construction and before each load.
    return TryLoadAll(path, [this](std::string_view name) { return Variable(name); });
  }

  LoadFailure Failure(const std::string& profile) {
    // The name is always the same, so every message names p.json, and each call overwrites the
    // previous profile.
    dir_.Write("connections/p.json", profile);
    auto loaded = Load(dir_.path() / "connections" / "p.json");
    EXPECT_TRUE(std::holds_alternative<LoadFailure>(loaded)) << profile;
    // If the profile loaded, the EXPECT above records the failure, and a default LoadFailure is
    // returned so the caller's comparison still runs.
    return std::holds_alternative<LoadFailure>(loaded) ? std::get<LoadFailure>(loaded) : LoadFailure{};
  }

  LoadedRelease Loaded(const std::string& profile) {
    dir_.Write("connections/p.json", profile);
    auto loaded = Load(dir_.path() / "connections" / "p.json");
    // A failure is reported as its user message, and an empty LoadedRelease is returned for the
    // caller to read.
    if (auto* failure = std::get_if<LoadFailure>(&loaded)) ADD_FAILURE() << Message(*failure);
    return std::holds_alternative<LoadedRelease>(loaded) ? std::get<LoadedRelease>(loaded) : LoadedRelease{};
  }

  testing::TempDir dir_;
  std::string release_;
  // Empty unless a test fills it, so by default neither a password variable nor an agent variable
  // is set.
  std::map<std::string, std::string> environment_;
};

TEST_F(LoadAllTest, ReportsTheFirstFailingCheckOnly) {
  const std::string empty = "Error in 'p.json' configuration file\n Key \"%\" is empty!\n";
  // Puts key in place of the % sign: Empty("Host") gives the empty-key message naming Host.
  auto Empty = [&](const std::string& key) {
    return empty.substr(0, empty.find('%')) + key + empty.substr(empty.find('%') + 1);
  };
  struct Case {
    const char* name;
    std::map<std::string, std::string> replaced;
    std::string message;
  } cases[] = {
      {"release path missing", {{"LocalReleasePath", ""}}, Empty("LocalReleasePath")},
      {"release path empty, all else empty",
       {{"LocalReleasePath", "\"\""}, {"ConnectionType", "\"\""}, {"Host", ""}},
       Empty("LocalReleasePath")},
      {"release dir not found",
       {{"LocalReleasePath", "\"nowhere/rel\""}, {"Host", ""}},
       "Error: nowhere/rel\n Release directory not found!\n 1. Does release path exist?\n"
       " 2. Is \"LocalReleasePath\" correctly set in p.json?\n"},
      {"type empty", {{"ConnectionType", "null"}, {"Host", ""}}, Empty("ConnectionType")},
      {"type in small letters",
       {{"ConnectionType", "\"ftp\""}, {"Host", ""}},
       "Error in 'p.json' configuration file\n Value of key \"ConnectionType\" is ftp\n It must be FTP or SFTP\n"},
      {"type with a blank",
       {{"ConnectionType", "\"FTP \""}},
       "Error in 'p.json' configuration file\n Value of key \"ConnectionType\" is FTP \n It must be FTP or SFTP\n"},
      {"host and user empty", {{"Host", "\"\""}, {"Username", "\"\""}}, Empty("Host")},
      {"port zero",
       {{"Port", "0"}, {"Username", ""}},
       "Error in 'p.json' configuration file\n Key \"Port\": is not a valid number!\n"},
      {"port negative",
       {{"Port", "-22"}},
       "Error in 'p.json' configuration file\n Key \"Port\": is not a valid number!\n"},
      {"port missing", {{"Port", ""}}, "Error in 'p.json' configuration file\n Key \"Port\": is not a valid number!\n"},
      {"user empty", {{"Username", "\"\""}, {"Password", "\"\""}}, Empty("Username")},
      // (SFTP without a password may log in with a key file or an SSH agent.)
      {"password empty", {{"ConnectionType", "\"FTP\""}, {"Password", "\"\""}}, Empty("Password")},
  };
  // Each case also breaks checks that come later in the order, so the message shows which check
  // runs first. With no environment set, no variable fills an empty Password.
  for (const Case& c : cases) {
    LoadFailure failure = Failure(ProfileText(release_, c.replaced));
    EXPECT_EQ(Message(failure), c.message) << c.name;
    // These checks run after parsing succeeded, so none carries the reader's words.
    EXPECT_FALSE(failure.error.has_value()) << c.name;
  }
}

TEST_F(LoadAllTest, MissingAndUnreadableProfiles) {
  // gone.json is never written, so this is the not-found kind, named by file name only.
  auto loaded = Load(dir_.path() / "connections" / "gone.json");
  ASSERT_TRUE(std::holds_alternative<LoadFailure>(loaded));
  EXPECT_EQ(Message(std::get<LoadFailure>(loaded)), "Error: gone.json\n File not found!\n");

  const std::string syntax = "Error in 'p.json' syntax\n Check for quotes, commas or backslashes\n";
  for (const std::string& text :
       {std::string(), "\xEF\xBB\xBF" + ProfileText(release_), ProfileText(release_, {{"Port", "\"22\""}}),
        ProfileText(release_, {{"Port", "22.5"}}), std::string("[]")}) {
    LoadFailure failure = Failure(text);
    EXPECT_EQ(Message(failure), syntax) << text;
    ASSERT_TRUE(failure.error.has_value()) << text;
    EXPECT_NE(failure.error->find(" at line 1, column "), std::string::npos) << *failure.error;
  }
  // null parses to a default Profile, so loading reaches the first check and reports the empty
  // LocalReleasePath rather than a syntax error.
  EXPECT_EQ(Message(Failure("null")), "Error in 'p.json' configuration file\n Key \"LocalReleasePath\" is empty!\n");
}

TEST_F(LoadAllTest, ReleaseLogFailures) {
  // A regular file used as the release path passes the existence check, which refuses only a
  // missing path, and the log is then looked for beneath it.
  const std::string file = dir_.Write("file", "x").string();
  EXPECT_EQ(Message(Failure(ProfileText(file))), "Error: local release log file not found!\n " +
                                                     local::JoinClean({file, "archive", "logrelease.json"}) + "\n");
  // bare holds only x. The profile writes it with a trailing //./, and the message shows the path
  // JoinClean makes, the same as from bare alone.
  const std::string bare = dir_.Write("bare/x", "x").parent_path().string();
  EXPECT_EQ(
      Message(Failure(ProfileText(bare + "//./"))),
      "Error: local release log file not found!\n " + local::JoinClean({bare, "archive", "logrelease.json"}) + "\n");

  // An empty log, a top-level object, a number for path and a string element all give the one
  // unmarshal message. Parse and type errors alike keep the reader's words in error.
  for (const char* log : {"", "{\"path\": \"a\"}", "[{\"path\": 1}]", "[\"a\"]"}) {
    dir_.Write("site/archive/logrelease.json", log);
    LoadFailure failure = Failure(ProfileText(release_));
    EXPECT_EQ(Message(failure), "JSON Unmarshal(local) error: logrelease.json\n") << log;
    ASSERT_TRUE(failure.error.has_value());
    EXPECT_NE(failure.error->find(" at line 1, column "), std::string::npos) << *failure.error;
  }
}

TEST_F(LoadAllTest, RefusesLogEntriesThatCouldLeaveTheirTree) {
  struct Case {
    std::string path_json;
    std::string shown;
  } cases[] = {
      {R"("/etc/passwd")", R"("/etc/passwd")"},
      {R"("\\server\\x")", R"("\\server\\x")"},
      {R"("C:/x")", R"("C:/x")"},
      {R"("a/../../x")", R"("a/../../x")"},
      {R"("a\\..\\x")", R"("a\\..\\x")"},
      {R"("..")", R"("..")"},
      {R"("a\r\nDELE index.html")", R"("a\r\nDELE index.html")"},
      {R"("a\u0000b")", R"("a\u0000b")"},
      {R"("a\u007fb\u001b")", R"("a\u007fb\u001b")"},
  };
  for (const Case& c : cases) {
    // The first entry, with dots inside names and a name that starts with a dot, is accepted, so
    // each refusal is about the second entry alone.
    dir_.Write("site/archive/logrelease.json",
               "[{\"path\": \"ok/a..b/.x\", \"md5f\": \"1\"}, {\"path\": " + c.path_json + "}]");
    LoadFailure failure = Failure(ProfileText(release_));
    // The entry is shown in its JSON-escaped form, so CR, LF, NUL, DEL and ESC reach the message
    // as backslash escapes rather than raw characters.
    EXPECT_EQ(Message(failure), "Error in 'logrelease.json'\n Unsafe path in entry: " + c.shown + "\n") << c.path_json;
    // A refused path is a check on parsed entries, so it carries no reader error.
    EXPECT_FALSE(failure.error.has_value());
  }
}

TEST_F(LoadAllTest, ReturnsTheCheckedProfileTheEntriesAndTheExactBytes) {
  // CRLF between entries, a trailing null and a final line end: the bytes come back unchanged,
  // while parsing gives three entries, the last one empty.
  const std::string log =
      "[{\"path\": \"archive\", \"md5f\": \"\"},\r\n {\"Path\": \"a/b.css\", \"MD5F\": \"f1\"}, null]\n";
  dir_.Write("site/archive/logrelease.json", log);
  // Port 70000 passes because only values below 1 are refused. A one-blank Password is not empty,
  // so it stands as written.
  LoadedRelease loaded = Loaded(ProfileText(release_, {{"Port", "70000"}, {"Password", "\" \""}}));
  EXPECT_EQ(loaded.profile.local_release_path, release_);
  EXPECT_EQ(loaded.profile.port, 70000);
  EXPECT_EQ(loaded.profile.password, " ");
  // RemotetDirectory /www gains the trailing slash that TryLoadAll adds.
  EXPECT_EQ(loaded.profile.remote_directory, "/www/");
  EXPECT_EQ(loaded.log_bytes, log);
  ASSERT_EQ(loaded.log.size(), 3u);
  EXPECT_EQ(loaded.log[1].path, "a/b.css");
  EXPECT_EQ(loaded.log[1].md5, "f1");

  struct Case {
    std::string written, kept;
  } roots[] = {{"\"/var/www\"", "/var/www/"}, {"\"/\"", "/"}, {"\"\"", ""}, {"null", ""}, {"\"www/\"", "www/"}};
  // Only a non-empty root without a final slash changes: /var/www gains one, / and www/ stay as
  // they are, and an empty or null root stays empty.
  for (const auto& root : roots) {
    EXPECT_EQ(Loaded(ProfileText(release_, {{"RemotetDirectory", root.written}})).profile.remote_directory, root.kept);
  }
  // The remote key spelt as the plain English word fills nothing.
  EXPECT_EQ(
      Loaded(ProfileText(release_, {{"RemotetDirectory", ""}, {"RemoteDirectory", "\"/x\""}})).profile.remote_directory,
      "");
}

TEST_F(LoadAllTest, AnEmptyPasswordComesFromTheEnvironment) {
  // SITE_PASS and the default name hold distinct values, so each case shows which variable was
  // read.
  environment_ = {{"QUILLMARTEN_PASSWORD", "from-default"}, {"SITE_PASS", "from-named"}, {"EMPTY", ""}};
  struct Case {
    const char* name;
    std::map<std::string, std::string> replaced;
    std::string password;
  } cases[] = {
      {"a set password stands", {{"Password", "\"p\""}, {"PasswordEnv", "\"SITE_PASS\""}}, "p"},
      {"named variable", {{"Password", "\"\""}, {"PasswordEnv", "\"SITE_PASS\""}}, "from-named"},
      {"key in other letter case", {{"Password", "null"}, {"passwordenv", "\"SITE_PASS\""}}, "from-named"},
      {"default variable", {{"Password", "\"\""}}, "from-default"},
      {"default variable, empty PasswordEnv", {{"Password", ""}, {"PasswordEnv", "\"\""}}, "from-default"},
  };
  // The environment is read only for an empty Password: PasswordEnv's variable when it names one,
  // QUILLMARTEN_PASSWORD otherwise. A null Password leaves it empty, and passwordenv in small
  // letters still fills PasswordEnv.
  for (const Case& c : cases)
    EXPECT_EQ(Loaded(ProfileText(release_, c.replaced)).profile.password, c.password) << c.name;
}

TEST_F(LoadAllTest, AMissingPasswordVariableIsReported) {
  // Only EMPTY is set, so SITE_PASS, A=B and the escaped name are all missing, and no default
  // password variable is there.
  environment_ = {{"EMPTY", ""}};
  // Builds the expected message from shown, the variable name as it should appear: quoted, and
  // escaped where needed.
  auto NotSet = [](const std::string& shown) {
    return "Error in 'p.json' configuration file\n Key \"Password\" is empty and the environment\n variable " + shown +
           " named in \"PasswordEnv\" is not set!\n";
  };
  struct Case {
    std::map<std::string, std::string> replaced;
    std::string message;
  } cases[] = {
      // Without PasswordEnv the profile reads as it always did.
      {{{"ConnectionType", "\"FTP\""}, {"Password", "\"\""}},
       "Error in 'p.json' configuration file\n Key \"Password\" is empty!\n"},
      {{{"Password", "\"\""}, {"PasswordEnv", "\"SITE_PASS\""}}, NotSet("\"SITE_PASS\"")},
      {{{"Password", "\"\""}, {"PasswordEnv", "\"EMPTY\""}}, NotSet("\"EMPTY\"")},
      {{{"Password", "\"\""}, {"PasswordEnv", "\"A=B\""}}, NotSet("\"A=B\"")},
      // The name comes from a file: it reaches the screen escaped.
      {{{"Password", "\"\""}, {"PasswordEnv", "\"A\\u001b[2J\""}}, NotSet("\"A\\u001b[2J\"")},
      // The earlier checks come first.
      {{{"Username", "\"\""}, {"Password", "\"\""}, {"PasswordEnv", "\"X\""}},
       "Error in 'p.json' configuration file\n Key \"Username\" is empty!\n"},
  };
  // For PasswordEnv EMPTY, the lookup returns an empty value, so Password stays empty.
  // CheckProfile still reports the variable as not set, because a named variable is checked before
  // the agent and before the empty-Password message.
  for (const Case& c : cases) EXPECT_EQ(Message(Failure(ProfileText(release_, c.replaced))), c.message);
}

// A password that --protect-password sealed comes back for this user here;
// one sealed elsewhere (or not sealed at all, or on Linux, where nothing can
// unseal it) is one clear error at the password's place in the order.
TEST_F(LoadAllTest, AProtectedPasswordIsUnsealedOrClearlyRefused) {
  // The default variable is set here on purpose. If unsealing fails, the environment still fills
  // Password, but CheckProfile reports the unsealing failure right after Username, so this value
  // does not rescue the profile.
  environment_ = {{"QUILLMARTEN_PASSWORD", "from-default"}};
  const std::string refused =
      "Error in 'p.json' configuration file\n Key \"ProtectedPassword\" cannot be read here: only the Windows user\n"
      " who protected it can, on the same computer. Protect it anew with\n"
      " quillMarten --protect-password --profile p.json\n";
  // Two values that no unsealing accepts; the platform branch below adds one more.
  std::vector<std::string> unreadable = {"\"not base64!\"", "\"AAAA\""};
  if (platform::CanProtectSecrets()) {
    // Where secrets can be sealed, the round trip is checked first: the sealed text goes through
    // JSON and comes back as the password, accented letter included.
    Result<std::string> sealed = SealPassword("s\u00e9cret");
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    auto profile = ProfileText(release_, {{"Password", "\"\""}, {"ProtectedPassword", nlohmann::json(*sealed).dump()}});
    EXPECT_EQ(Loaded(profile).profile.password, "s\u00e9cret");
    // A password in clear text stands, as it always did.
    profile = ProfileText(release_, {{"Password", "\"p\""}, {"ProtectedPassword", "\"AAAA\""}});
    // A set Password makes TakeProtectedPassword return before unsealing, so even an unreadable
    // ProtectedPassword raises no error here.
    EXPECT_EQ(Loaded(profile).profile.password, "p");
    std::string altered = *sealed;
    // A change in the signature at its end: what Wine checks (it seals with one
    // key for every user), while Windows checks the whole against the user's key.
    const std::size_t at = altered.size() - 6;
    // Swapping between A and B always changes the character six places from the end of the sealed
    // text.
    altered[at] = altered[at] == 'A' ? 'B' : 'A';
    unreadable.push_back(nlohmann::json(altered).dump());
  } else {
    // On a platform that cannot seal, one more fixed value must be refused the same way.
    unreadable.push_back("\"AQAAANCMnd8BFdERjHoAwE/Cl+s=\"");
  }
  // Password is empty in each profile, so unsealing is tried. Each value must give the same
  // refusal message and keep the reason in error.
  for (const std::string& value : unreadable) {
    LoadFailure failure = Failure(ProfileText(release_, {{"Password", "\"\""}, {"ProtectedPassword", value}}));
    EXPECT_EQ(Message(failure), refused) << value;
    EXPECT_TRUE(failure.error.has_value()) << value;
  }
  // The earlier checks come first.
  EXPECT_EQ(Message(Failure(
                ProfileText(release_, {{"Username", "\"\""}, {"Password", "\"\""}, {"ProtectedPassword", "\"x\""}}))),
            "Error in 'p.json' configuration file\n Key \"Username\" is empty!\n");
}

// FTPS is a connection type of its own; SFTP needs no password with a key
// file or an agent; a pinned certificate fingerprint must be one.
TEST_F(LoadAllTest, FtpsAndKeyLoginProfiles) {
  // The first line of every expected configuration-file message below.
  const std::string file = "Error in 'p.json' configuration file\n";
  const std::string hex = "83bcb502dea4cffe6407ad780716ac260f7561e6964582fa89b1e4f14062dab6";
  struct Case {
    const char* name;
    std::map<std::string, std::string> replaced;
    std::string message;  // empty: the profile loads
  } cases[] = {
      {"FTPS", {{"ConnectionType", "\"FTPS\""}}, ""},
      {"ftps in small letters: the old message, which names FTP and SFTP",
       {{"ConnectionType", "\"ftps\""}},
       file + " Value of key \"ConnectionType\" is ftps\n It must be FTP or SFTP\n"},
      {"SFTP with a key file", {{"Password", ""}, {"PrivateKeyFile", "\"/keys/id\""}}, ""},
      {"FTP still needs a password",
       {{"ConnectionType", "\"FTP\""}, {"Password", "\"\""}},
       file + " Key \"Password\" is empty!\n"},
      {"FTPS too, whatever key file",
       {{"ConnectionType", "\"FTPS\""}, {"Password", "\"\""}, {"PrivateKeyFile", "\"/keys/id\""}},
       file + " Key \"Password\" is empty!\n"},
      {"a pin as openssl prints it, or plain hex",
       {{"ConnectionType", "\"FTPS\""}, {"TlsFingerprint", "\"SHA256:" + hex + "\""}},
       ""},
      {"a pin that is no SHA-256 fingerprint",
       {{"ConnectionType", "\"FTPS\""}, {"TlsFingerprint", "\"SHA256:g7y1At6kz/5k\""}},
       file + " Value of key \"TlsFingerprint\" is \"SHA256:g7y1At6kz/5k\"\n It must be the SHA-256 fingerprint of "
              "the server's certificate\n"},
      {"a pin is read for FTPS only", {{"ConnectionType", "\"FTP\""}, {"TlsFingerprint", "\"x\""}}, ""},
  };
  // An empty message means the case must load; Loaded records any failure itself.
  for (const Case& c : cases) {
    if (c.message.empty()) {
      (void)Loaded(ProfileText(release_, c.replaced));
    } else {
      EXPECT_EQ(Message(Failure(ProfileText(release_, c.replaced))), c.message) << c.name;
    }
  }
  // Keys in small letters fill TlsFingerprint and PrivateKeyFile. With ProfileText's SFTP type the
  // pin is not checked, and the key file comes back as written.
  EXPECT_EQ(Loaded(ProfileText(release_, {{"tlsfingerprint", "\"" + hex + "\""}, {"privatekeyfile", "\"k\""}}))
                .profile.private_key_file,
            "k");
}

// Values at the edges of what a profile may say, each with the environment
// it is loaded in.
TEST_F(LoadAllTest, ProfileEdgeCases) {
  const std::string file = "Error in 'p.json' configuration file\n";
  const std::string no_password = file + " Key \"Password\" is empty!\n";
  // Whether the platform names an agent variable at all. The agent case below expects to load only
  // then, with SSH_AUTH_SOCK as that variable.
  const bool agent_reachable = platform::SshAgentVariable().has_value();
  const std::map<std::string, std::string> agent = {{"SSH_AUTH_SOCK", "/tmp/ssh-x/agent.1"}};
  // The message for a Connections value out of range. The cases show that 1 and 16 load, while 0,
  // 17 and -1 fail.
  auto Connections = [&](const std::string& value) {
    return file + " Value of key \"Connections\" is " + value + "\n It must be a whole number from 1 to 16\n";
  };
  // 100 KB of x as a ConnectionType, so the message can be seen cut to 256 characters followed by
  // an ellipsis.
  const std::string huge(100 * 1024, 'x');
  struct Case {
    const char* name;
    std::map<std::string, std::string> replaced;
    std::map<std::string, std::string> environment;
    std::string message;  // empty: the profile loads
  } cases[] = {
      {"no Connections: the default", {}, {}, ""},
      {"one connection", {{"Connections", "1"}}, {}, ""},
      {"the most connections", {{"Connections", "16"}}, {}, ""},
      {"zero connections", {{"Connections", "0"}}, {}, Connections("0")},
      {"more connections than a run keeps", {{"Connections", "17"}}, {}, Connections("17")},
      {"a negative number of connections", {{"Connections", "-1"}}, {}, Connections("-1")},
      // SFTP without a password turns to the key file, else to the SSH agent
      // where one is there to ask; with neither, the old message stands.
      {"SFTP, no password, no key, no agent", {{"Password", "\"\""}}, {}, no_password},
      {"SFTP, no password, an agent", {{"Password", "\"\""}}, agent, agent_reachable ? "" : no_password},
      {"SFTP, no password, an empty agent variable", {{"Password", "\"\""}}, {{"SSH_AUTH_SOCK", ""}}, no_password},
      {"SFTP, no password, a key file", {{"Password", ""}, {"PrivateKeyFile", "\"/keys/id\""}}, {}, ""},
      {"FTP asks no agent", {{"ConnectionType", "\"FTP\""}, {"Password", "\"\""}}, agent, no_password},
      // "C:\temp" with one backslash reads as C:<TAB>emp: shown with the tab,
      // not as the path that was meant (nor found, on any system).
      {"a tab in the release path",
       {{"LocalReleasePath", R"("C:\temp")"}},
       {},
       "Error: C:\temp\n Release directory not found!\n 1. Does release path exist?\n"
       " 2. Is \"LocalReleasePath\" correctly set in p.json?\n"},
      {"a 100 KB value is shortened in the message",
       {{"ConnectionType", "\"" + huge + "\""}},
       {},
       file + " Value of key \"ConnectionType\" is " + std::string(256, 'x') + "...\n It must be FTP or SFTP\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the whole environment, so an agent from one case does not reach the next.
    environment_ = c.environment;
    // In the tab case, the raw string holds a JSON \t escape, so the path read contains a tab, is
    // not found, and is shown with the tab as read.
    const std::string profile = ProfileText(release_, c.replaced);
    if (c.message.empty()) {
      (void)Loaded(profile);
    } else {
      EXPECT_EQ(Message(Failure(profile)), c.message) << c.name;
    }
  }
  // Cleared so that the last case's environment does not affect the two loads below.
  environment_.clear();
  // Without the key, connections stays absent rather than taking a number; a written 1 is kept.
  EXPECT_EQ(Loaded(ProfileText(release_)).profile.connections, std::nullopt);
  EXPECT_EQ(Loaded(ProfileText(release_, {{"Connections", "1"}})).profile.connections, 1);
}

}  // namespace
}  // namespace quill
