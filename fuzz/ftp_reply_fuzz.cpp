// FTP replies come from the server: lines of any bytes, fed one at a time,
// must give replies or errors, and the texts that carry ports and
// directories must be read without overrunning.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sync/ftp/reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  quill::sync::ftp::ReplyAssembler assembler;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    auto step = assembler.Feed(line);
    if (step.reply && step.error) std::abort();
    if (step.error) assembler = quill::sync::ftp::ReplyAssembler();
    if (!step.reply) continue;
    const std::string& text = step.reply->text;
    if (step.reply->code < 100 || step.reply->code > 999) std::abort();
    (void)step.reply->ErrorText();
    (void)quill::sync::ftp::ExtendedPassivePort(text);
    if (auto port = quill::sync::ftp::PassivePort(text); port && *port == 0) std::abort();
    (void)quill::sync::ftp::QuotedDirectory(text);
    (void)quill::sync::ftp::FeaturesOfferMlsd(text);
  }
  return 0;
}
