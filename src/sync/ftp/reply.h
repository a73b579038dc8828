// FTP server replies: a three-digit code and the server's text, read whole
// (a multi-line reply "NNN-..." ends with the line "NNN ...").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "sync/remote.h"

namespace quill::sync::ftp {

// Whether a command asked about the very path that a 550 would then say is
// not there (CWD, RETR, DELE, RMD, RNFR, SIZE). A 550 to any other command
// (MKD, STOR, RNTO, LIST) may mean a name taken, a right missing, anything.
enum class AboutPath { kNo, kYes };

// What a refusal is, by its code: the one table of FTP reply codes.
FailureKind KindOfReply(int code, AboutPath about);

struct Reply {
  int code = 0;
  std::string text;  // the reply's lines without their codes, joined by a blank

  // The error text of a refused request: "NNN text", on one line.
  std::string ErrorText() const;
  // The refusal as an error: its text and, by its code, its kind.
  Error Failure(AboutPath about = AboutPath::kNo) const { return {ErrorText(), KindOfReply(code, about)}; }
  bool Preliminary() const { return code >= 100 && code < 200; }
};

// Builds replies from the lines of the control connection, one line at a time.
class ReplyAssembler {
 public:
  // Takes one line without its line end. Returns the reply once its last line
  // has arrived; an error text when the line cannot start a reply.
  struct Step {
    std::optional<Reply> reply;
    std::optional<std::string> error;
  };
  Step Feed(std::string_view line);

 private:
  bool in_multiline_ = false;
  Reply partial_;
};

// What reply texts carry (the text without its code):
// the port of "Entering Extended Passive Mode (|||port|)";
std::optional<unsigned short> ExtendedPassivePort(const std::string& text);
// the port of "Entering Passive Mode (h1,h2,h3,h4,p1,p2)" (the address is not
// used: a server behind NAT often announces one that cannot be reached);
std::optional<unsigned short> PassivePort(const std::string& text);
// the directory of a PWD reply ""/a ""quoted"" dir" is current";
std::string QuotedDirectory(const std::string& text);
// whether a FEAT reply offers MLSD (MLST implies it);
bool FeaturesOfferMlsd(const std::string& text);
// the command a FEAT reply offers for a file's MD5: HASH when MD5 is among
// its algorithms, else XMD5; kReadBack when it offers neither;
DigestMethod FeaturesDigest(const std::string& text);
// the MD5 in the reply to HASH ("MD5 0-123 <hex> name") or XMD5 (the first
// word that is one), in lower case; nothing when there is none.
std::optional<std::string> RepliedMd5(const std::string& text, DigestMethod method);

}  // namespace quill::sync::ftp
