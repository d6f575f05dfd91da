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

bool TTextLineReader::ReadLine(std::string& line) {
  line.clear();
  if (head_ == tail_ && !Fill()) return false;
  if (buffer_[head_] == kCtrlZ) {
    ended_ = true;
    head_ = tail_;
    return false;
  }
  bool skipping = false;  // after a Ctrl-Z inside the line: drop up to the break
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
