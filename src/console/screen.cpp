/*
 * Writes the console's fixed screens and builds the texts of its messages. The private helpers
 * Line, Blank, Separator and Prompt build every screen on top of Write, which hands text to the
 * platform's standard output stream, and on Flush. Concat joins the pieces of a text into one
 * string. The Print functions and dialogue screens write at once. The Error*, ListErr and
 * NotAttempted functions only return a string, which a caller later shows through PrintFatal or
 * PrintErrorList. Paths in item lines and names in the connection screens pass through
 * QuotedInMessage or EscapeControls before they reach the screen.
 */
#include "console/screen.h"

#include <cstdio>
#include <string>

#include "base/outside_text.h"
#include "local/platform.h"

namespace quill::screen {

namespace {

// Ends each line with a lone "\n" written apart from the text, so a screen line never ends in
// "\r\n" whatever the caller passes.
void Line(std::string_view text) {
  Write(text);
  Write("\n");
}

void Blank() { Write("\n"); }

void Separator() { Line(kSeparatorLine); }

// The ":" gets no line end, so the answer is typed on the same line. Flushing here makes the mark
// visible before the caller blocks on a read.
void Prompt() {
  Write(":");
  Flush();
}

// Appends the parts in list order into one string, and an empty part adds nothing. This lets a
// screen line be written by a single Line call.
std::string Concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out.append(part);
  return out;
}

}  // namespace

void Write(std::string_view text) { platform::WriteOutput(platform::OutputStream::kStandard, text); }

void Flush() { platform::FlushOutput(platform::OutputStream::kStandard); }

// The version is appended straight after program_name with no space, so the caller pads it. The
// test passes "            v0.3" to push it right.
void PrintStart(std::string_view maker_name, std::string_view program_name, std::string_view version) {
  Blank();
  Separator();
  Line(Concat({" ", maker_name, " * ", program_name, version}));
  Blank();
}

// Gives five lines without the "n" command and six with it, counting both separators.
void PrintCommandLegend(bool show_new) {
  Line(" Global commands");
  Separator();
  if (show_new) Line(" n : create new connection");
  Line(" q : quit the program");
  // The leading spaces right-align the hint so that it ends at column 44, the separator's width;
  // the width test checks every such padded line.
  Line("                             and press Enter");
  Separator();
}

void OneConnection(std::string_view connection) {
  Blank();
  Line(Concat({" Press Enter to use '", QuotedInMessage(connection), "'"}));
  Blank();
  Separator();
  Prompt();
}

void HeaderConnections() {
  Blank();
  Line(" Select connection");
  Separator();
}

void FooterConnections() {
  Separator();
  Line("               Type a number and press Enter");
  Prompt();
}

// size is appended right after the release name with no space of its own. An empty size gives "
// Release : site", and " (12 MB)" gives " Release : site (12 MB)". connection_type and size are
// written unquoted.
void PrintConnectSummary(std::string_view connection_type, std::string_view connection, std::string_view release,
                         std::string_view size, std::string_view host) {
  Blank();
  Line(Concat({" ", connection_type, " connection '", QuotedInMessage(connection), "'"}));
  Separator();
  Line(Concat({" Release : ", QuotedInMessage(release), size}));
  Line(Concat({" Host    : ", QuotedInMessage(host)}));
  Separator();
}

// Output ends on the prompt mark ":", so the caller's read of Enter comes right after the hint.
void PrintConnect(std::string_view connection_type, std::string_view connection, std::string_view release,
                  std::string_view size, std::string_view host) {
  PrintConnectSummary(connection_type, connection, release, size, host);
  Line("                  Press Enter to synchronize");
  Prompt();
}

// The numbers 1 and 2 shown here are the answers the caller must accept. The hint also mentions a
// letter.
void NewConnectionType() {
  Blank();
  Line(" Create new connection type");
  Separator();
  Line(" 1 : FTP");
  Line(" 2 : SFTP");
  Separator();
  Line("       Type number or letter and press Enter");
  Prompt();
}

void NewConnectionName(std::string_view connection_type) {
  Blank();
  Line(Concat({" Type the ", connection_type, " connection name"}));
  Separator();
  Line("                             and press Enter");
  Prompt();
}

void ConnectionNameExists(std::string_view name) {
  // The refused name is passed through QuotedInMessage before it is shown, like every connection
  // name in these screens.
  Line(Concat({" ! Connection name '", QuotedInMessage(name), "' already exits !"}));
  Prompt();
}

void ConnectionNameRefused(std::string_view name) {
  Line(Concat({" ! Connection name '", QuotedInMessage(name),
               "' cannot hold a path separator, ':', '..' or a control character !"}));
  Prompt();
}

void PrintWrongInput() {
  Line("                     Wrong input, try again!");
  Prompt();
}

// Flushes itself because no prompt follows to do it.
void PrintGoodbye() {
  Blank();
  Line(" Bye!");
  Blank();
  Flush();
}

void PrintCheckingRemoteData() { Line(" * Checking remote data..."); }

void PrintReadRemoteLog(std::string_view file) { Line(Concat({" * Read remote ", file, " file"})); }

void PrintSynchronizeWalk(std::string_view file) {
  Line(Concat({" * Remote ", file, " file not found"}));
  Line(" * Upload all from local log data");
  Separator();
}

void PrintSynchronizeWalkCheck() {
  Line(" * Local and remote logs are identical");
  Line(" * Check dirs and files...");
  Separator();
}

void PrintSynchronizeLogs(std::string_view file) {
  Line(Concat({" * Local and remote ", file, " files are different"}));
  Line(" * Synchronize...");
  Separator();
}

// Paths come from the server or from a log: shown escaped, each line is one
// operation whatever a name holds.
void PrintRemoveFile(std::string_view file) { Line(Concat({" [remove file] ", EscapeControls(file)})); }
// The three tags "[remove file]", "[remove  dir]" and "[make    dir]" have the same width, so
// every path starts in the same column.
void PrintRemoveDir(std::string_view dir) { Line(Concat({" [remove  dir] ", EscapeControls(dir)})); }
void PrintMakeDir(std::string_view dir) { Line(Concat({" [make    dir] ", EscapeControls(dir)})); }

// "[update file]" and "[upload file]" have the same width as the other tags, so the choice between
// them does not shift the path.
void PrintUploadFile(std::string_view file, bool update) {
  Line(Concat({update ? " [update file] " : " [upload file] ", EscapeControls(file)}));
}

// An entry may hold its own "\n   <error>". Only its first line gets the " * " mark, and the error
// line keeps its three-space indent; Line adds the final line end.
void PrintErrorList(const std::vector<std::string>& list) {
  Blank();
  Line(" [error] Failed to: ************************");
  for (const std::string& entry : list) Line(Concat({" * ", entry}));
  Line(" *******************************************");
  Blank();
}

void PrintErrClosingFTP(std::string_view os_err) {
  Blank();
  Line(" Error closing FTP client");
  Line(Concat({"   ", EscapeControls(os_err)}));
}

// The "Up To Date" line appears only when error_len is 0. With 1 the output is just "\n Done!\n";
// "Done!" is always written.
void PrintDone(std::string_view release, std::size_t error_len) {
  Blank();
  if (error_len == 0) Line(Concat({" The release '", release, "' is Up To Date"}));
  Line(" Done!");
}

// The message is written raw and gets no line end of its own. The Error* texts already end in
// "\n", so the Blank after one leaves an empty line before os_err.
void PrintFatal(std::string_view message, std::optional<std::string_view> os_err) {
  Separator();
  Blank();
  Write(" ");
  Write(message);
  Blank();
  // The error's own text may come from a server or a file.
  if (os_err) Line(Concat({" ", EscapeControls(*os_err)}));
}

void PrintEnter2Exit() {
  Separator();
  Line("                         Press Enter to exit");
}

std::string ErrorMakingDir(std::string_view dir) { return Concat({"Error making dir ", dir, "\n"}); }

std::string ErrorJsonSys(std::string_view what, std::string_view path) {
  return Concat({"JSON ", what, " error: ", QuotedInMessage(path), "\n"});
}

std::string ErrorJsonFormat(std::string_view file) {
  return Concat({"Error in '", QuotedInMessage(file), "' syntax\n Check for quotes, commas or backslashes\n"});
}

std::string ErrorEmptyValue(std::string_view file, std::string_view key) {
  return Concat({"Error in '", QuotedInMessage(file), "' configuration file\n Key \"", key, "\" is empty!\n"});
}

std::string ErrorReleaseNotFound(std::string_view path, std::string_view file) {
  // A tab in the path is shown as one: "C:\temp" read as C:<TAB>emp must not
  // look like the path the user meant.
  return Concat({"Error: ", QuotedInMessage(path, Tabs::kKept),
                 "\n Release directory not found!\n 1. Does release path exist?\n"
                 " 2. Is \"LocalReleasePath\" correctly set in ",
                 QuotedInMessage(file), "?\n"});
}

std::string ErrorConnectionTypeValue(std::string_view file, std::string_view key, std::string_view value,
                                     std::string_view str_ftp, std::string_view str_sftp) {
  return Concat({"Error in '", QuotedInMessage(file), "' configuration file\n Value of key \"", key, "\" is ",
                 QuotedInMessage(value), "\n It must be ", str_ftp, " or ", str_sftp, "\n"});
}

std::string ErrorPortValue(std::string_view file) {
  return Concat({"Error in '", QuotedInMessage(file), "' configuration file\n Key \"Port\": is not a valid number!\n"});
}

std::string ErrorPasswordEnvNotSet(std::string_view file, std::string_view quoted_variable) {
  return Concat({"Error in '", QuotedInMessage(file),
                 "' configuration file\n Key \"Password\" is empty and the environment\n variable ", quoted_variable,
                 " named in \"PasswordEnv\" is not set!\n"});
}

// The quoted file name is built once and used twice: in the heading and in the command the user is
// told to run.
std::string ErrorProtectedPassword(std::string_view file) {
  const std::string shown = QuotedInMessage(file);
  return Concat({"Error in '", shown,
                 "' configuration file\n Key \"ProtectedPassword\" cannot be read here: only the Windows user\n"
                 " who protected it can, on the same computer. Protect it anew with\n"
                 " quillMarten --protect-password --profile ",
                 shown, "\n"});
}

std::string ErrorTlsFingerprintValue(std::string_view file, std::string_view quoted_value) {
  return Concat({"Error in '", QuotedInMessage(file), "' configuration file\n Value of key \"TlsFingerprint\" is ",
                 quoted_value, "\n It must be the SHA-256 fingerprint of the server's certificate\n"});
}

// Both numbers go through std::to_string. For value 0 and most 8 the text reads "Value of key
// \"Connections\" is 0\n It must be a whole number from 1 to 8".
std::string ErrorConnectionsValue(std::string_view file, long long value, long long most) {
  return Concat({"Error in '", QuotedInMessage(file), "' configuration file\n Value of key \"Connections\" is ",
                 std::to_string(value), "\n It must be a whole number from 1 to ", std::to_string(most), "\n"});
}

// Ends in ":" with no line end, like Prompt. The file name is escaped rather than quoted.
std::string ProfilePasswordPrompt(std::string_view file) {
  return Concat({" Type the password for '", EscapeControls(file), "' (it is not shown)\n", ":"});
}

void PrintPasswordProtected(std::string_view file) {
  Line(Concat({" The password in '", QuotedInMessage(file), "' is now protected:"}));
  Line(" only this Windows user on this computer can read it.");
  Line(" \"Password\" is empty; \"ProtectedPassword\" holds it.");
}

std::string ErrorNoPasswordTyped(std::string_view file) {
  return Concat({"Error: no password was typed\n '", QuotedInMessage(file), "' is unchanged\n"});
}

std::string ErrorPasswordNotProtected(std::string_view file) {
  return Concat({"Error: the password could not be protected\n '", QuotedInMessage(file), "' is unchanged\n"});
}

std::string ProtectPasswordIsForWindows() {
  return "--protect-password is for the Windows program; here keep the profile readable by you alone "
         "(as new profiles are), or leave \"Password\" empty and set QUILLMARTEN_PASSWORD";
}

// quoted_file is inserted as given; the caller has already quoted it for the screen.
std::string KeyPassphrasePrompt(std::string_view quoted_file) {
  return Concat({" Type the passphrase of the key file ", quoted_file, "\n", ":"});
}

std::string ErrorLocalLogNotFound(std::string_view file) {
  return Concat({"Error: local release log file not found!\n ", QuotedInMessage(file, Tabs::kKept), "\n"});
}

std::string ErrorNoProfile(std::string_view dir) {
  return Concat({"Error: no connection profile in ", dir, "\n Run the program without arguments to create one\n"});
}

std::string ErrorConfigNotFound(std::string_view file) {
  return Concat({"Error: ", QuotedInMessage(file), "\n File not found!\n"});
}

// file is inserted as given, and quoted_path is already quoted by the caller.
std::string ErrorUnsafeLogPath(std::string_view file, std::string_view quoted_path) {
  return Concat({"Error in '", file, "'\n Unsafe path in entry: ", quoted_path, "\n"});
}

std::string ConfigConnectionCreated(std::string_view connection_type, std::string_view connection_file) {
  return Concat({connection_type, " configuration file has been created.\n Edit the connection data in ",
                 connection_file, "\n and run the program again.\n"});
}

std::string ErrorConnection(std::string_view what, std::string_view file) {
  return Concat({"Error: failed to connect to server\n a. Check your internet connection\n b. Check your ", what,
                 " in '", QuotedInMessage(file), "' file\n"});
}

std::string ErrorFTPLogin(std::string_view file) {
  return Concat({"Error: login failed\n Check Username / Password in '", QuotedInMessage(file), "' file\n"});
}

std::string ErrorCertificate(std::string_view file) {
  return Concat(
      {"Error: the server's TLS certificate was refused\n Check the certificate's fingerprint below; pin it "
       "in '",
       EscapeControls(file), "' file only if it is the server's own\n"});
}

// Returns text with no final line end, because PrintErrorList's Line adds it. ("Upload file",
// "/www/a.css", "timeout") gives "Upload file file: /www/a.css\n   timeout". Both path and error
// are escaped.
std::string ListErr(std::string_view msg, std::string_view path, std::string_view os_err) {
  return Concat({msg, " file: ", EscapeControls(path), "\n   ", EscapeControls(os_err)});
}

// A count of 1 gives "1 remaining operation"; any other count, 0 included, takes the plural. The
// reason may quote a server, so it is escaped.
std::string NotAttempted(std::size_t count, std::string_view why) {
  const std::string number = std::to_string(count);
  return Concat({"Not attempted: ", number, count == 1 ? " remaining operation" : " remaining operations", "\n   ",
                 EscapeControls(why)});
}

}  // namespace quill::screen
