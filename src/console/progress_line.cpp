#include "console/progress_line.h"

#include <algorithm>
#include <cstdio>

namespace quill::progress {

namespace {

using std::chrono::milliseconds;

// A phase shorter than this never shows the line, so quick runs do not flicker.
constexpr milliseconds kFirstDrawDelay{500};
// Redraws are spaced so that the line costs the terminal next to nothing.
constexpr milliseconds kRedrawInterval{200};
// Rate and time left stay out until enough time has passed to tell them.
constexpr milliseconds kRateAfter{1000};

std::string Clock(std::uint64_t seconds) {
  char text[32];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
  }
  return text;
}

}  // namespace

std::string ByteText(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, value < 100 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
  return text;
}

std::string StatusText(const Counts& counts, std::chrono::steady_clock::duration elapsed, std::size_t width) {
  std::string text = " " + std::to_string(counts.files_done) + " of " + std::to_string(counts.files_total) +
                     " files, " + ByteText(counts.bytes_done);
  if (counts.bytes_total > 0) text += " of " + ByteText(counts.bytes_total);
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (elapsed >= kRateAfter && counts.bytes_done > 0) {
    const double rate = static_cast<double>(counts.bytes_done) / seconds;
    text += ", " + ByteText(static_cast<std::uint64_t>(rate)) + "/s";
    if (counts.bytes_total >= counts.bytes_done) {
      const double left = static_cast<double>(counts.bytes_total - counts.bytes_done) / rate;
      text += ", " + Clock(static_cast<std::uint64_t>(left + 0.5)) + " left";
    }
  }
  if (width == 0) return "";
  if (text.size() > width - 1) text.resize(width - 1);
  return text;
}

Meter::Meter(Writer write, std::size_t width, Clock clock)
    : write_(std::move(write)), width_(width), clock_(std::move(clock)) {}

void Meter::Begin(std::size_t files_total, std::uint64_t bytes_total) {
  Erase();
  active_ = true;
  counts_ = Counts{0, files_total, 0, bytes_total};
  started_ = clock_();
  last_draw_ = {};
}

void Meter::AddBytes(std::uint64_t bytes) {
  if (!active_) return;
  counts_.bytes_done += bytes;
  MaybeDraw();
}

void Meter::FileEnded() {
  // Results outside the phase (the log sent after the batch) do not count.
  if (!active_ || counts_.files_done == counts_.files_total) return;
  ++counts_.files_done;
  MaybeDraw();
}

void Meter::End() {
  Erase();
  active_ = false;
}

void Meter::Erase() {
  if (shown_length_ == 0) return;
  write_("\r" + std::string(shown_length_, ' ') + "\r");
  shown_length_ = 0;
  // The next update draws the line again at once.
  last_draw_ = {};
}

void Meter::MaybeDraw() {
  const auto now = clock_();
  if (now - started_ < kFirstDrawDelay) return;
  if (shown_length_ > 0 && now - last_draw_ < kRedrawInterval) return;
  std::string text = StatusText(counts_, now - started_, width_);
  const std::size_t length = text.size();
  // Covers what is left of a longer line drawn before.
  if (length < shown_length_) text.append(shown_length_ - length, ' ');
  write_("\r" + text);
  shown_length_ = std::max(shown_length_, length);
  last_draw_ = now;
}

}  // namespace quill::progress
