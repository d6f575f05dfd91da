// Reading text line by line, by the rules shared by the settings files and the
// SQL script:
//  - a line ends at LF or at CR LF; the break is not part of the line;
//  - a CR not followed by LF does not end the line and is left out of its text;
//  - Ctrl-Z (0x1A) as the first byte of a line ends the text: nothing after it
//    is read; anywhere else it ends that line's text, and the rest of the line,
//    up to and including its break, is skipped;
//  - a break at the very end adds no empty line; a last line without a break is
//    still a line; an empty text has no lines; a text of one break has one empty
//    line. Lines may be of any length.
// Bytes are taken as they are (Windows-1252), without conversion or trimming.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rtl {

// Where the reader takes its bytes from. ReadSome returns 0 at the end and
// reports failures by throwing.
class TByteSource {
 public:
  virtual ~TByteSource() = default;
  virtual std::size_t ReadSome(char* buffer, std::size_t capacity) = 0;
  // A source that can go back (a file) lets the reader measure a long line
  // before taking it, so that the line's string is sized once instead of
  // being copied at every doubling. Position is -1 where the source cannot.
  virtual std::int64_t Position() { return -1; }
  virtual void SetPosition(std::int64_t /*position*/) {}
};

class TTextLineReader {
 public:
  static constexpr std::size_t kChunkSize = 32768;
  // A line this long is measured ahead where the source allows it.
  static constexpr std::size_t kMeasureAfter = 1024 * 1024;

  explicit TTextLineReader(TByteSource& source) : source_(source) {}

  // The next line into `line`; false at the end of the text.
  bool ReadLine(std::string& line);

 private:
  bool Fill();
  // The bytes from the source's position up to the next break (or the end),
  // the source left where it was; -1 where the source cannot go back.
  std::int64_t MeasureRest();

  TByteSource& source_;
  std::vector<char> buffer_;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
  bool ended_ = false;
};

// A byte source over text already in memory.
class TStringSource : public TByteSource {
 public:
  explicit TStringSource(std::string_view text) : text_(text) {}
  std::size_t ReadSome(char* buffer, std::size_t capacity) override;

 private:
  std::string_view text_;
};

// All lines of `text` by the rules above.
std::vector<std::string> SplitTextLines(std::string_view text);

}  // namespace rtl
