/*
 * Finds the per-user known_hosts path from the platform's own record of the user's home: the
 * Windows profile known folder, or the POSIX password database entry for the real user id. Either
 * branch gives an empty string when that lookup fails.
 */
#include "sync/sftp/known_hosts_path.h"

#ifdef _WIN32
#include <knownfolders.h>
#include <shlobj.h>
#include <windows.h>

#include <filesystem>
#else
#include <pwd.h>
#include <unistd.h>

#include <vector>
#endif

namespace quill::sync {

#ifdef _WIN32

std::string UserKnownHostsPath() {
  PWSTR profile = nullptr;
  std::string path;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &profile))) {
    // In the code page that libssh's file opening expects.
    path = (std::filesystem::path(profile) / ".ssh" / "known_hosts").string();
  }
  // Freed whether or not the lookup succeeded; on failure profile may still be null, which
  // CoTaskMemFree accepts.
  CoTaskMemFree(profile);
  return path;
}

#else

std::string UserKnownHostsPath() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system sets no bound, so a fixed 16384-byte buffer is used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return "";
  }
  std::string home = found->pw_dir;
  // pw_dir is known non-empty here, so back() is valid; "/home/u" and "/home/u/" both give
  // "/home/u/.ssh/known_hosts".
  if (home.back() != '/') home += '/';
  return home + ".ssh/known_hosts";
}

#endif

}  // namespace quill::sync
