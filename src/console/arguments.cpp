/*
 * Turns the command-line words into Options in one pass. Each word sets a flag, except the two
 * --profile forms, which yield a name that IsPlainFileName checks and ProfileFileName gives its
 * ".json". An unknown word stops the parse with an Error that Problem builds around the quoted
 * argument. The rules between options are checked only after the loop, so their order on the line
 * does not matter. HelpText, VersionText and UsageError only build texts for the caller to print.
 */
#include "console/arguments.h"

#include "profile/log_path_safety.h"

namespace quill::cli {

namespace {

constexpr std::string_view kProfileExtension = ".json";

// A profile is a file in the profile directory: its name may not lead out of
// it (a separator, a drive prefix, "." or "..") nor carry control characters.
bool IsPlainFileName(std::string_view name) {
  // Only these exact names are refused as dot names; "..." and ".json" pass.
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    // Any one of these characters refuses the whole name: "../secret" fails at the slash, "C:site"
    // at the colon.
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string ProfileFileName(std::string_view name) {
  std::string file(name);
  // The check is case-sensitive: "site.json" stays, and "my site.JSON" becomes "my
  // site.JSON.json".
  if (!file.ends_with(kProfileExtension)) file += kProfileExtension;
  return file;
}

Error Problem(std::string_view what, std::string_view argument) {
  return Error{std::string(what) + " " + QuotedForScreen(argument)};
}

}  // namespace

Result<Options> ParseArguments(const std::vector<std::string_view>& args) {
  Options options;
  // Any argument at all, even --help, makes the run scripted; only an empty list leaves the
  // dialogue.
  options.scripted = !args.empty();
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::optional<std::string_view> profile;
    if (arg == "--profile") {
      // A trailing --profile has no value to take.
      if (i + 1 == args.size()) return Error{"--profile needs a profile name"};
      // The next word is taken as the name whatever it looks like, so "--profile --yes" names
      // "--yes.json".
      profile = args[++i];
    } else if (arg.starts_with("--profile=")) {
      // An empty value after "=" reaches IsPlainFileName and is refused there.
      profile = arg.substr(std::string_view("--profile=").size());
    } else if (arg == "--yes") {
      options.yes = true;
    } else if (arg == "--dry-run") {
      options.dry_run = true;
    } else if (arg == "--verify") {
      options.verify = sync::VerifyMode::kSize;
    } else if (arg == "--verify=content") {
      // The verify flags overwrite one another, so the last one given counts.
      options.verify = sync::VerifyMode::kContent;
    } else if (arg.starts_with("--verify=")) {
      return Problem("unknown check (--verify or --verify=content):", arg);
    } else if (arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "--protect-password") {
      options.protect_password = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg.starts_with("-")) {
      return Problem("unknown option", arg);
    } else {
      return Problem("unexpected argument", arg);
    }
    if (profile) {
      // This is checked against the options built so far, so mixing "--profile a" with
      // "--profile=b" is refused as well.
      if (options.profile) return Error{"--profile given more than once"};
      if (!IsPlainFileName(*profile)) return Problem("not a profile name:", *profile);
      options.profile = ProfileFileName(*profile);
    }
  }
  // Quiet output leaves out the questions, so it is for runs that ask none.
  if (options.quiet && !options.yes && !options.help && !options.version) return Error{"--quiet needs --yes"};
  // --help or --version lifts these rules, so "--quiet --help" parses.
  if (options.protect_password && !options.help && !options.version) {
    if (!options.profile) return Error{"--protect-password needs --profile NAME"};
    if (options.yes || options.dry_run || options.quiet || options.verify != sync::VerifyMode::kOff) {
      return Error{"--protect-password takes only --profile NAME"};
    }
  }
  return options;
}

// Each line is at most 79 characters; a test holds it to that.
std::string HelpText() {
  return "Usage: quillMarten [--profile NAME] [--yes] [--dry-run] [--quiet]\n"
         "       quillMarten --protect-password --profile NAME\n"
         "\n"
         "Publishes a site's release to its web server over SFTP, FTPS (FTP over TLS)\n"
         "or FTP, sending only what changed. Without arguments it asks which profile\n"
         "to use and waits for a confirmation.\n"
         "\n"
         "  --profile NAME  use connections/NAME (\".json\" may be left out)\n"
         "  --yes           ask nothing: no confirmation, no wait for Enter at the end;\n"
         "                  with several profiles, --profile must name one\n"
         "  --dry-run       connect, survey and read the server's log, then show what\n"
         "                  a run would do, without changing anything on the server\n"
         "  --verify        also check the server itself: each file its log vouches for\n"
         "                  must have the local file's size; what is missing or differs\n"
         "                  is sent again\n"
         "  --verify=content  as --verify, and compare the content too (MD5, from the\n"
         "                  server where it offers it, else by reading each file back)\n"
         "  --quiet         with --yes: show only the failed operations and the summary\n"
         "  --protect-password  (Windows) ask for the profile's password and keep it\n"
         "                  in \"ProtectedPassword\", readable only by this Windows\n"
         "                  user on this computer; \"Password\" is emptied\n"
         "  --help          show this text\n"
         "  --version       show the program's version\n"
         "\n"
         "The password comes from the profile's \"Password\"; when that is empty, from\n"
         "the environment variable that the profile's \"PasswordEnv\" names, or else\n"
         "from QUILLMARTEN_PASSWORD.\n"
         "\n"
         "Exit status, when started with arguments:\n"
         "  0  the release is up to date (a dry run: nothing failed)\n"
         "  1  some operations failed; they are listed before the summary\n"
         "     (a dry run with --verify: a run would change the server)\n"
         "  2  set-up failure: usage, profile, release log, password, connection,\n"
         "     host key or the server's log\n"
         "Started without arguments, the exit status is always 0.\n";
}

// The version line comes first, then one line per library text, exactly as passed.
std::string VersionText(const std::vector<std::string>& libraries) {
  std::string text = "quillMarten " + std::string(kVersion) + "\n";
  for (const std::string& library : libraries) text += library + "\n";
  return text;
}

std::string UsageError(std::string_view problem) {
  return "quillMarten: " + std::string(problem) + "\nTry 'quillMarten --help' for more information.\n";
}

}  // namespace quill::cli
