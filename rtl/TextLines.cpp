// The text line reader: see TextLines.h for the rules.
#include "rtl/TextLines.h"

#include <algorithm>
#include <cstring>

namespace rtl {
namespace {
constexpr char kCtrlZ = 0x1A;
}

bool TTextLineReader::Fill() {
  if (ended_) return false;
  if (buffer_.empty()) buffer_.resize(kChunkSize);
  std::size_t n = source_.ReadSome(buffer_.data(), buffer_.size());
  head_ = 0;
  tail_ = n;
  if (n == 0) ended_ = true;
  return n != 0;
}

std::int64_t TTextLineReader::MeasureRest() {
  const std::int64_t start = source_.Position();
  if (start < 0) return -1;
  std::int64_t length = 0;
  while (Fill()) {
    const char* lf = static_cast<const char*>(std::memchr(buffer_.data(), '\n', tail_));
    if (lf != nullptr) {
      length += lf - buffer_.data();
      break;
    }
    length += static_cast<std::int64_t>(tail_);
  }
  source_.SetPosition(start);
  head_ = tail_ = 0;
  ended_ = false;
  return length;
}

bool TTextLineReader::ReadLine(std::string& line) {
  line.clear();
  if (head_ == tail_ && !Fill()) return false;
  if (buffer_[head_] == kCtrlZ) {
    ended_ = true;
    head_ = tail_;
    return false;
  }
  bool skipping = false;  // after a Ctrl-Z inside the line: drop up to the break
  bool measured = false;
  for (;;) {
    const char* begin = buffer_.data() + head_;
    std::size_t avail = tail_ - head_;
    const char* lf = static_cast<const char*>(std::memchr(begin, '\n', avail));
    std::size_t segment = lf != nullptr ? static_cast<std::size_t>(lf - begin) : avail;
    if (!skipping) {
      const char* stop = static_cast<const char*>(std::memchr(begin, kCtrlZ, segment));
      std::size_t keep = stop != nullptr ? static_cast<std::size_t>(stop - begin) : segment;
      // Every CR left in the text is either the CR of a CR LF break or a lone CR;
      // neither belongs to the line.
      const char* cr = static_cast<const char*>(std::memchr(begin, '\r', keep));
      if (cr == nullptr) {
        line.append(begin, keep);
      } else {
        std::size_t start = line.size();
        line.append(begin, keep);
        line.erase(std::remove(line.begin() + static_cast<std::ptrdiff_t>(start), line.end(), '\r'), line.end());
      }
      skipping = stop != nullptr;
    }
    if (lf != nullptr) {
      head_ += segment + 1;
      return true;
    }
    head_ = tail_;
    if (!measured && !skipping && line.size() >= kMeasureAfter) {
      measured = true;
      const std::int64_t rest = MeasureRest();
      if (rest > 0) {
        // A fresh string takes the size asked; reserve on the grown one may double.
        std::string sized;
        sized.reserve(line.size() + static_cast<std::size_t>(rest));
        sized.append(line);
        line.swap(sized);
      }
    }
    if (!Fill()) return true;  // a last line without a break
  }
}

std::size_t TStringSource::ReadSome(char* buffer, std::size_t capacity) {
  std::size_t n = std::min(capacity, text_.size());
  std::memcpy(buffer, text_.data(), n);
  text_.remove_prefix(n);
  return n;
}

std::vector<std::string> SplitTextLines(std::string_view text) {
  TStringSource source(text);
  TTextLineReader reader(source);
  std::vector<std::string> lines;
  std::string line;
  while (reader.ReadLine(line)) lines.push_back(line);
  return lines;
}

}  // namespace rtl
