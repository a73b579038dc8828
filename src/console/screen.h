// Every fixed text of the console: the dialogue screens, the progress and
// item lines of a run, and the texts of the fatal messages. Print* functions
// write to standard output; Error*/ListErr and friends build a text and print
// nothing. Lines end in "\n" alone; a prompt ends in ":" without a line end.
#pragma once

#include <optional>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quill::screen {

// One space and 43 equals signs: the 44-column width of every screen.
inline constexpr std::string_view kSeparatorLine = " ===========================================";

// Writes text to standard output unchanged (no formatting of its own '%').
void Write(std::string_view text);
// Writes any pending output, so that a prompt shows before a read.
void Flush();

// Start-up.
void PrintStart(std::string_view maker_name, std::string_view program_name, std::string_view version);
void PrintCommandLegend(bool show_new);
void OneConnection(std::string_view connection);
void HeaderConnections();
void FooterConnections();
// The summary alone, for a run that asks nothing.
void PrintConnectSummary(std::string_view connection_type, std::string_view connection, std::string_view release,
                         std::string_view size, std::string_view host);
// The summary, the hint and the prompt mark.
void PrintConnect(std::string_view connection_type, std::string_view connection, std::string_view release,
                  std::string_view size, std::string_view host);

// Profile creation.
void NewConnectionType();
void NewConnectionName(std::string_view connection_type);
void ConnectionNameExists(std::string_view name);
void ConnectionNameRefused(std::string_view name);

// Answers.
void PrintWrongInput();
void PrintGoodbye();

// Progress of a run.
void PrintCheckingRemoteData();
void PrintReadRemoteLog(std::string_view file);
void PrintSynchronizeWalk(std::string_view file);
void PrintSynchronizeWalkCheck();
void PrintSynchronizeLogs(std::string_view file);

// Item lines of a run.
void PrintRemoveFile(std::string_view file);
void PrintRemoveDir(std::string_view dir);
void PrintMakeDir(std::string_view dir);
void PrintUploadFile(std::string_view file, bool update);

// Closing of a run.
void PrintErrorList(const std::vector<std::string>& list);
void PrintErrClosingFTP(std::string_view os_err);
// The closing report of a run (the exit prompt follows it).
void PrintDone(std::string_view release, std::size_t error_len);
void PrintEnter2Exit();
// The frame of a message that ends the program: separator, the message, and
// the error's own text when there is one (the exit prompt follows it).
void PrintFatal(std::string_view message, std::optional<std::string_view> os_err);

// Texts for the fatal exit and the error list.
std::string ErrorMakingDir(std::string_view dir);
std::string ErrorJsonSys(std::string_view what, std::string_view path);
std::string ErrorJsonFormat(std::string_view file);
std::string ErrorEmptyValue(std::string_view file, std::string_view key);
std::string ErrorReleaseNotFound(std::string_view path, std::string_view file);
std::string ErrorConnectionTypeValue(std::string_view file, std::string_view key, std::string_view value,
                                     std::string_view str_ftp, std::string_view str_sftp);
std::string ErrorPortValue(std::string_view file);
// An empty Password whose PasswordEnv names a variable that is not set;
// quoted_variable as shown.
std::string ErrorPasswordEnvNotSet(std::string_view file, std::string_view quoted_variable);
// A "ProtectedPassword" that this user on this computer cannot unseal (or
// any user, off Windows).
std::string ErrorProtectedPassword(std::string_view file);
// A "TlsFingerprint" that is no SHA-256 fingerprint; quoted_value as shown.
std::string ErrorTlsFingerprintValue(std::string_view file, std::string_view quoted_value);
std::string ErrorConnectionsValue(std::string_view file, long long value, long long most);
// Asks for a private key's passphrase (not echoed); quoted_file as shown.
std::string KeyPassphrasePrompt(std::string_view quoted_file);

// --protect-password: the prompt for the password (not echoed), the
// outcomes, and what it says off Windows.
std::string ProfilePasswordPrompt(std::string_view file);
void PrintPasswordProtected(std::string_view file);
std::string ErrorNoPasswordTyped(std::string_view file);
std::string ErrorPasswordNotProtected(std::string_view file);
std::string ProtectPasswordIsForWindows();
std::string ErrorLocalLogNotFound(std::string_view file);
std::string ErrorConfigNotFound(std::string_view file);
// A run that may ask nothing found no profile to use in the directory dir.
std::string ErrorNoProfile(std::string_view dir);
// A release log entry whose path could leave its tree; quoted_path as shown.
std::string ErrorUnsafeLogPath(std::string_view file, std::string_view quoted_path);
std::string ConfigConnectionCreated(std::string_view connection_type, std::string_view connection_file);
std::string ErrorConnection(std::string_view what, std::string_view file);
std::string ErrorFTPLogin(std::string_view file);
// An FTPS server whose certificate is neither trusted nor the pinned one.
std::string ErrorCertificate(std::string_view file);
// One entry of a run's error list: "<msg> file: <path>\n   <error>".
std::string ListErr(std::string_view msg, std::string_view path, std::string_view os_err);
// The one entry for the operations a run did not try once it had to stop:
// "Not attempted: <count> remaining operations\n   <why>".
std::string NotAttempted(std::size_t count, std::string_view why);

}  // namespace quill::screen
