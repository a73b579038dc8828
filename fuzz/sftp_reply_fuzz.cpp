// SFTP replies come from the server: a byte stream, split anywhere, must give
// replies or one fault, never a read past a packet or an allocation larger
// than the bytes that came.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/sftp/sftp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the size of the pieces the stream arrives in.
  const std::size_t piece = 1 + data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  quill::sync::sftp::ReplyStream stream;
  while (!rest.empty()) {
    stream.Add(rest.substr(0, piece));
    rest.remove_prefix(std::min(piece, rest.size()));
    while (true) {
      auto next = stream.Next();
      if (!next) return 0;  // out of step: nothing more is read
      if (!*next) break;
      const auto& reply = **next;
      // Nothing held can be larger than the bytes it came in.
      if (reply.bytes.size() > size || reply.message.size() > size || reply.names.size() > size) std::abort();
      for (const auto& name : reply.names) (void)name.attributes.IsDirectory();
    }
  }
  return 0;
}
