// The status line shown on a terminal while files are being sent: files done
// of the total, bytes, rate and time left. It is drawn over itself with a
// carriage return and erased before every result line, so the finished
// screen is exactly what it would be without it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quill::progress {

struct Counts {
  std::size_t files_done = 0;
  std::size_t files_total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
};

// The status text, at most width - 1 characters (a line as wide as the
// terminal would wrap and could no longer be erased), without a line end.
// Rate and time left appear once elapsed is long enough to tell them.
std::string StatusText(const Counts& counts, std::chrono::steady_clock::duration elapsed, std::size_t width);

// "1.5 MB", "312 KB", "87 B": 1024-based, as the summary's release size.
std::string ByteText(std::uint64_t bytes);

// Keeps the status line of one sending phase: draws it now and then, and
// erases it before anything else is written. Writes through write, which
// stands for the terminal.
class Meter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Writer = std::function<void(std::string_view)>;

  Meter(Writer write, std::size_t width, Clock clock = std::chrono::steady_clock::now);

  // A phase of files_total files and bytes_total bytes begins.
  void Begin(std::size_t files_total, std::uint64_t bytes_total);
  // Bytes of the file under way went out; a file ended (sent or failed).
  void AddBytes(std::uint64_t bytes);
  void FileEnded();
  // The phase is over: the line goes and is not drawn again.
  void End();

  // Takes the line off the screen before other output; the next update
  // draws it again.
  void Erase();

 private:
  void MaybeDraw();

  Writer write_;
  std::size_t width_;
  Clock clock_;
  bool active_ = false;
  Counts counts_;
  std::chrono::steady_clock::time_point started_{};
  std::chrono::steady_clock::time_point last_draw_{};
  std::size_t shown_length_ = 0;  // characters of the line on screen, 0 when none
};

}  // namespace quill::progress
