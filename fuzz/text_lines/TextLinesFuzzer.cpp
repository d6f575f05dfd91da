// libFuzzer target: arbitrary bytes (an at.txt script as downloaded) through
// the text line reader, delivered in pieces of varying size, compared with a
// plain reading of the line rules one byte at a time. The two must agree on
// every line, wherever the pieces split a CR LF or a Ctrl-Z.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/TextLines.h"

namespace {

// Hands out the text in pieces whose sizes follow the text's own bytes.
class TPieceSource : public rtl::TByteSource {
 public:
  explicit TPieceSource(std::string_view text) : text_(text) {}
  std::size_t ReadSome(char* buffer, std::size_t capacity) override {
    if (text_.empty() || capacity == 0) return 0;
    std::size_t n = 1 + static_cast<unsigned char>(text_[0]) % 17;
    if (n > capacity) n = capacity;
    if (n > text_.size()) n = text_.size();
    std::memcpy(buffer, text_.data(), n);
    text_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view text_;
};

// The line rules, byte by byte.
std::vector<std::string> ReferenceLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  bool inLine = false;   // bytes of the current line have been seen
  bool skipping = false;  // after a Ctrl-Z inside the line
  for (char c : text) {
    if (!inLine && c == 0x1A) return lines;
    inLine = true;
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
      inLine = false;
      skipping = false;
    } else if (!skipping && c == 0x1A) {
      skipping = true;
    } else if (!skipping && c != '\r') {
      line.push_back(c);
    }
  }
  if (inLine) lines.push_back(line);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> expected = ReferenceLines(text);

  TPieceSource source(text);
  rtl::TTextLineReader reader(source);
  std::vector<std::string> pieces;
  std::string line;
  while (reader.ReadLine(line)) pieces.push_back(line);
  if (pieces != expected) __builtin_trap();
  if (rtl::SplitTextLines(text) != expected) __builtin_trap();
  return 0;
}
