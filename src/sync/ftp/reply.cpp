#include "sync/ftp/reply.h"

#include <algorithm>
#include <cctype>

namespace quill::sync::ftp {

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
  return FailureKind::kFailed;
}

namespace {

// The code of a line that begins with three digits, else -1.
int LeadingCode(std::string_view line) {
  if (line.size() < 3) return -1;
  for (int i = 0; i < 3; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return -1;
  }
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

void AppendText(std::string& text, std::string_view part) {
  while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
  while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
  if (part.empty()) return;
  if (!text.empty()) text += ' ';
  text.append(part);
}

}  // namespace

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
  if (digits == 0 || i >= text.size() || text[i] != delimiter || port == 0 || port > 65535) return std::nullopt;
  return static_cast<unsigned short>(port);
}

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
    if (value > 255) return std::nullopt;
    numbers[n] = value;
    if (n < 5) {
      if (i >= text.size() || text[i] != ',') return std::nullopt;
      ++i;
    }
  }
  unsigned long port = numbers[4] * 256 + numbers[5];
  if (port == 0) return std::nullopt;
  return static_cast<unsigned short>(port);
}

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

bool FeaturesOfferMlsd(const std::string& feat_text) {
  std::size_t pos = 0;
  while (pos < feat_text.size()) {
    auto end = feat_text.find(' ', pos);
    if (end == std::string::npos) end = feat_text.size();
    std::string word = feat_text.substr(pos, end - pos);
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::toupper(c); });
    if (word == "MLST" || word == "MLSD") return true;
    pos = end + 1;
  }
  return false;
}

std::string Reply::ErrorText() const {
  std::string code_text = std::to_string(code);
  while (code_text.size() < 3) code_text.insert(code_text.begin(), '0');
  return text.empty() ? code_text : code_text + " " + text;
}

ReplyAssembler::Step ReplyAssembler::Feed(std::string_view line) {
  int code = LeadingCode(line);
  if (!in_multiline_) {
    if (code < 100 || (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
      return {std::nullopt, "malformed reply from server: " + std::string(line.substr(0, 80))};
    }
    partial_ = Reply{code, ""};
    AppendText(partial_.text, line.size() > 4 ? line.substr(4) : std::string_view());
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
  if (code == partial_.code && line.size() > 3 && line[3] == '-') line.remove_prefix(4);
  AppendText(partial_.text, line);
  return {};
}

}  // namespace quill::sync::ftp
