/*
 * Maps each kind of profile or release-log load failure to its screen message, and picks which of
 * the failure's fields (file, key, path, value, number) each message uses. Values read from the
 * file pass through QuotedForScreen before they are shown. A kind that matches no case gives an
 * empty string.
 */
#include "console/load_failure_text.h"

#include "console/screen.h"
#include "profile/log_path_safety.h"
#include "profile/records.h"

namespace quill::screen {

std::string LoadFailureText(const LoadFailure& failure) {
  using Kind = LoadFailureKind;
  switch (failure.kind) {
    case Kind::kProfileNotFound:
      return ErrorConfigNotFound(failure.file);
    case Kind::kProfileSyntax:
      return ErrorJsonFormat(failure.file);
    case Kind::kEmptyValue:
      return ErrorEmptyValue(failure.file, failure.key);
    case Kind::kReleaseNotFound:
      return ErrorReleaseNotFound(failure.path, failure.file);
    case Kind::kConnectionTypeValue:
      // FTPS is taken but not named: the message stays as it always was.
      return ErrorConnectionTypeValue(failure.file, failure.key, failure.value, kFtpType, kSftpType);
    case Kind::kPortValue:
      return ErrorPortValue(failure.file);
    case Kind::kProtectedPasswordSealed:
      return ErrorProtectedPassword(failure.file);
    case Kind::kPasswordEnvNotSet:
      return ErrorPasswordEnvNotSet(failure.file, QuotedForScreen(failure.value));
    case Kind::kTlsFingerprintValue:
      return ErrorTlsFingerprintValue(failure.file, QuotedForScreen(failure.value));
    case Kind::kConnectionsValue:
      // The bad number is shown together with the allowed maximum, kMaxConnections.
      return ErrorConnectionsValue(failure.file, failure.number, kMaxConnections);
    case Kind::kReleaseLogNotFound:
      // This message uses the full path, not the file name.
      return ErrorLocalLogNotFound(failure.path);
    case Kind::kReleaseLogSyntax:
      return ErrorJsonSys("Unmarshal(local)", failure.file);
    case Kind::kUnsafeReleaseLogPath:
      return ErrorUnsafeLogPath(failure.file, QuotedForScreen(failure.value));
  }
  return {};
}

}  // namespace quill::screen
