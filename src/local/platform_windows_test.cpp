// New profiles and their directory are the current user's alone on Windows
// too: no access entry for anyone else (the folder around them may let every
// user of the computer in). Wine keeps no access list of its own; it shows the
// one that the file's Unix mode implies, with an entry for the system (which
// reads every file on Windows anyway) beside the user's.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <gtest/gtest.h>

#include <vector>

#include "local/platform.h"
#include "testing/testing.h"

namespace quill::platform {
namespace {

std::vector<BYTE> CurrentUser() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> user(size);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
  CloseHandle(token);
  return user;
}

void ExpectTheUserAlone(const std::filesystem::path& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS))
      << PathText(path);
  ASSERT_NE(dacl, nullptr) << PathText(path);  // no list at all would let everyone in
  const std::vector<BYTE> user = CurrentUser();
  const PSID user_sid = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
  bool user_allowed = false;
  for (WORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    if (static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const PSID sid = reinterpret_cast<PSID>(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart);
    const bool is_user = EqualSid(sid, user_sid) != 0;
    user_allowed = user_allowed || is_user;
    EXPECT_TRUE(is_user || IsWellKnownSid(sid, WinLocalSystemSid)) << PathText(path) << ": entry " << i;
  }
  EXPECT_TRUE(user_allowed) << PathText(path);
  LocalFree(descriptor);
}

TEST(PrivateFilesWindowsTest, AreTheCurrentUsersAlone) {
  testing::TempDir dir;
  const std::filesystem::path connections = dir.path() / L"connections";
  ASSERT_TRUE(MakePrivateDirectory(connections).ok());
  ExpectTheUserAlone(connections);
  const std::filesystem::path profile = connections / L"site.json";
  ASSERT_TRUE(CreatePrivateFile(profile, "{}").ok());
  ExpectTheUserAlone(profile);
}

}  // namespace
}  // namespace quill::platform
