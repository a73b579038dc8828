/*
 * Turns text from the FTP control connection into values. ReplyAssembler::Feed gathers lines into
 * one Reply, with its code and its text lines trimmed and joined by single blanks, and KindOfReply
 * maps a refusal's code to a FailureKind. The other functions read passive ports, the PWD
 * directory, FEAT offers and MD5 digests from a reply's text without its code, as Reply::text
 * holds it. Feed keeps in_multiline_ and partial_ between calls, so one assembler must get the
 * lines of one connection in the order they arrived.
 */
#include "sync/ftp/reply.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/md5.h"

namespace quill::sync::ftp {

// A 550 means "not found" only when the command named that very path; for example, a 550 to RETR
// is kNotFound while a 550 to MKD is kFailed.
FailureKind KindOfReply(int code, AboutPath about) {
  switch (code) {
    case 550:
      return about == AboutPath::kYes ? FailureKind::kNotFound : FailureKind::kFailed;
    case 425:  // no data connection could be opened
    case 426:  // the data connection broke, the transfer was aborted
    case 450:  // the file is busy
    case 451:  // a local error of the server's
      return FailureKind::kTransient;
    case 421:
      return FailureKind::kConnectionLost;
    case 530:
    case 532:
      return FailureKind::kDenied;
    default:
      break;
  }
  // A code out of the protocol's ranges, or a go-ahead where a verdict was due.
  if (code < 400 || code > 599) return FailureKind::kProtocol;
  // Every other 4xx or 5xx code, such as 452 or 553, is a plain failure; the checks above turn 226
  // into kProtocol and 999 into kProtocol too.
  return FailureKind::kFailed;
}

namespace {

// The code of a line that begins with three digits, else -1.
int LeadingCode(std::string_view line) {
  // std::isdigit gets an unsigned char, because a negative char is outside its allowed input.
  // "2500 long" still yields 250 here; Feed refuses it by its fourth character.
  if (line.size() < 3) return -1;
  for (int i = 0; i < 3; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return -1;
  }
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// Blanks and tabs are trimmed from both ends of the part, and an empty part adds nothing, so "550
// " gives empty text. Parts are joined by one blank: "Cannot create directory:" and " it already
// exists" become "Cannot create directory: it already exists".
void AppendText(std::string& text, std::string_view part) {
  while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
  while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
  if (part.empty()) return;
  if (!text.empty()) text += ' ';
  text.append(part);
}

}  // namespace

// After the first '(' the text must hold three equal delimiter characters (any character: "(|||"
// or "(!!!"), then 1 to 6 digits, then that delimiter again. The "open + 4 >= size" check makes
// sure at least one character follows the delimiters.
std::optional<unsigned short> ExtendedPassivePort(const std::string& text) {
  auto open = text.find('(');
  if (open == std::string::npos || open + 4 >= text.size()) return std::nullopt;
  char delimiter = text[open + 1];
  if (text[open + 2] != delimiter || text[open + 3] != delimiter) return std::nullopt;
  unsigned long port = 0;
  std::size_t i = open + 4;
  std::size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 6; ++i, ++digits) {
    port = port * 10 + static_cast<unsigned long>(text[i] - '0');
  }
  // The 6-digit cap keeps the value at most 999999, and the range check refuses 0 and anything
  // above 65535: "(|||70000|)" fails, and so does "(|||12)", which lacks its closing delimiter.
  if (digits == 0 || i >= text.size() || text[i] != delimiter || port == 0 || port > 65535) return std::nullopt;
  return static_cast<unsigned short>(port);
}

// Reading starts after '(' or, without one, at the first digit; when there is no digit, i is npos
// and the first check fails. Six comma-separated numbers of at most four digits, each no more than
// 255, are read; the first four, the host, are skipped. The port is p1*256+p2:
// (10,255,255,1,195,149) gives 195*256+149 = 50069.
std::optional<unsigned short> PassivePort(const std::string& text) {
  auto open = text.find('(');
  std::size_t i = open != std::string::npos ? open + 1 : text.find_first_of("0123456789");
  unsigned long numbers[6];
  for (int n = 0; n < 6; ++n) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    unsigned long value = 0;
    std::size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4; ++i, ++digits) {
      value = value * 10 + static_cast<unsigned long>(text[i] - '0');
    }
    // Four digits at most keep the value at most 9999 before this check, so the sum cannot
    // overflow.
    if (value > 255) return std::nullopt;
    numbers[n] = value;
    if (n < 5) {
      if (i >= text.size() || text[i] != ',') return std::nullopt;
      ++i;
    }
  }
  unsigned long port = numbers[4] * 256 + numbers[5];
  // (…,0,0) names no port. The largest value, 255*256+255 = 65535, still fits unsigned short.
  if (port == 0) return std::nullopt;
  return static_cast<unsigned short>(port);
}

// With no quote, the result is the text up to its first blank ("/bare is current" gives "/bare").
// Otherwise it is the text after the first quote up to the next single quote, with a doubled quote
// read as one; when no closing quote comes, the rest of the text is taken.
std::string QuotedDirectory(const std::string& text) {
  auto open = text.find('"');
  if (open == std::string::npos) return text.substr(0, text.find(' '));
  std::string dir;
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '"') {
      if (i + 1 < text.size() && text[i + 1] == '"') {
        dir += '"';
        ++i;
        continue;
      }
      break;
    }
    dir += text[i];
  }
  return dir;
}

namespace {

// The blank-separated words of a reply's text.
std::vector<std::string_view> Words(std::string_view text) {
  // Only single blanks split, and empty runs are skipped, so "A  B" gives two words and a tab
  // stays inside a word. The views point into text, which must outlive them.
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    if (end > pos) words.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return words;
}

std::string Lower(std::string_view hex) {
  std::string out(hex);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return AsciiLower(c); });
  return out;
}

}  // namespace

bool FeaturesOfferMlsd(const std::string& feat_text) {
  // Matching is by whole word and without regard to case, so "mlsd" counts and "MLSTX" does not.
  for (std::string_view word : Words(feat_text)) {
    if (EqualsIgnoringAsciiCase(word, "MLST") || EqualsIgnoringAsciiCase(word, "MLSD")) return true;
  }
  return false;
}

// The first HASH whose algorithm list names MD5, starred or not, decides at once. XMD5 anywhere
// counts only when no HASH list names MD5: "HASH SHA-1;SHA-256* XMD5" gives kFtpXmd5. "HASHES MD5"
// and "XMD5X" match neither word.
DigestMethod FeaturesDigest(const std::string& feat_text) {
  const std::vector<std::string_view> words = Words(feat_text);
  bool xmd5 = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (EqualsIgnoringAsciiCase(words[i], "XMD5")) xmd5 = true;
    // A HASH that is the last word has no list after it and is skipped.
    if (!EqualsIgnoringAsciiCase(words[i], "HASH") || i + 1 == words.size()) continue;
    // "HASH SHA-1;SHA-256*;MD5": the algorithms, the one in use starred.
    std::string_view algorithms = words[i + 1];
    while (!algorithms.empty()) {
      const std::size_t semi = algorithms.find(';');
      std::string_view algorithm = algorithms.substr(0, semi);
      // With no ';' left, the rest becomes empty, which ends the loop after the last algorithm.
      algorithms = semi == std::string_view::npos ? std::string_view() : algorithms.substr(semi + 1);
      if (algorithm.ends_with('*')) algorithm.remove_suffix(1);
      if (EqualsIgnoringAsciiCase(algorithm, "MD5")) return DigestMethod::kFtpHash;
    }
  }
  return xmd5 ? DigestMethod::kFtpXmd5 : DigestMethod::kReadBack;
}

// For HASH the reply reads "algorithm range hex name": word 0 must be MD5 and word 2 a hex digest
// that IsMd5Hex accepts. For XMD5, the first word IsMd5Hex accepts is taken, so a quoted path
// before the digest is passed over. Either way upper-case hex comes back in lower case.
std::optional<std::string> RepliedMd5(const std::string& text, DigestMethod method) {
  const std::vector<std::string_view> words = Words(text);
  if (method == DigestMethod::kFtpHash) {
    // The algorithm the server used must be the one asked for.
    if (words.size() < 3 || !EqualsIgnoringAsciiCase(words[0], "MD5") || !IsMd5Hex(words[2])) return std::nullopt;
    return Lower(words[2]);
  }
  for (std::string_view word : words) {
    if (IsMd5Hex(word)) return Lower(word);
  }
  return std::nullopt;
}

std::string Reply::ErrorText() const {
  // The code is padded to three digits. Empty text gives the bare code, so a "550 " reply renders
  // as "550" with no trailing blank.
  std::string code_text = std::to_string(code);
  while (code_text.size() < 3) code_text.insert(code_text.begin(), '0');
  return text.empty() ? code_text : code_text + " " + text;
}

// partial_ is reassigned at the start of every reply, so its moved-from state after a reply is
// returned is never read.
ReplyAssembler::Step ReplyAssembler::Feed(std::string_view line) {
  int code = LeadingCode(line);
  if (!in_multiline_) {
    // A code of -1 (no three leading digits) fails the "< 100" test, as does "099". A fourth
    // character other than a blank or '-' refuses "2500 long" and "250x". The error quotes at most
    // 80 characters of the line.
    if (code < 100 || (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
      return {std::nullopt, "malformed reply from server: " + std::string(line.substr(0, 80))};
    }
    partial_ = Reply{code, ""};
    AppendText(partial_.text, line.size() > 4 ? line.substr(4) : std::string_view());
    // A '-' opens a multi-line reply; the empty Step tells the caller that more lines are needed.
    if (line.size() > 3 && line[3] == '-') {
      in_multiline_ = true;
      return {};
    }
    return {std::move(partial_), std::nullopt};
  }
  // Inside a multi-line reply: only "NNN " with the opening code ends it.
  if (code == partial_.code && (line.size() == 3 || line[3] == ' ')) {
    in_multiline_ = false;
    AppendText(partial_.text, line.size() > 4 ? line.substr(4) : std::string_view());
    return {std::move(partial_), std::nullopt};
  }
  // An inner line of the form "NNN-", with the same code, loses that prefix; every other inner
  // line is kept whole and only trimmed.
  if (code == partial_.code && line.size() > 3 && line[3] == '-') line.remove_prefix(4);
  AppendText(partial_.text, line);
  return {};
}

}  // namespace quill::sync::ftp
