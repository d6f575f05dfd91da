// The run-time library: formatting, integer syntax, string lists, components,
// the text line rules and the code page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtl/Classes.h"
#include "rtl/Encoding.h"
#include "rtl/SysUtils.h"
#include "rtl/TextLines.h"

namespace {

// Each expectation pins one directive: %% prints a literal percent, %X and %x both print
// upper-case hex (so -1 shows as FFFFFFFF), a precision on %s cuts 70 characters to 64, width pads
// on the left or, with "-", on the right, and %d also takes a 64-bit argument.
TEST(Format, Directives) {
  EXPECT_EQ(rtl::Format("%d%%", 42), "42%");
  EXPECT_EQ(rtl::Format("Value must be between %d and %d", 1, 2147483647), "Value must be between 1 and 2147483647");
  EXPECT_EQ(rtl::Format("Value must be between %d and %d", -2147483647, -1), "Value must be between -2147483647 and -1");
  // 10061 is 0x274D, so "$%X" yields $274D.
  EXPECT_EQ(rtl::Format("%d($%X)", 10061, 10061), "10061($274D)");
  EXPECT_EQ(rtl::Format("%x", -1), "FFFFFFFF");
  EXPECT_EQ(rtl::Format("'%-.64s'", std::string(70, 'a')), "'" + std::string(64, 'a') + "'");
  // The indexed directives 2, 1, 0 reorder the arguments "DAY", "3", "d" into "d ... '3' DAY".
  EXPECT_EQ(rtl::Format("(%2:s + INTERVAL '%1:s' %0:s)", "DAY", "3", "d"), "(d + INTERVAL '3' DAY)");
  // %.2d of 5 gives "05" and %.4d of 27 gives "0027", which run together as 050027.
  EXPECT_EQ(rtl::Format("_%.2d%.4d", 5, 27), "_050027");
  EXPECT_EQ(rtl::Format("[%5s|%-5s]", "ab", "cd"), "[   ab|cd   ]");
  EXPECT_EQ(rtl::Format("%d", INT64_MIN), "-9223372036854775808");
}

// A missing argument, a directive whose type differs from its argument, or a lone trailing % each
// raise EConvertError instead of producing text.
TEST(Format, MisuseRaisesInsteadOfReadingPastTheArguments) {
  EXPECT_THROW(rtl::Format("%d %d", 1), rtl::EConvertError);
  EXPECT_THROW(rtl::Format("%s", 1), rtl::EConvertError);
  EXPECT_THROW(rtl::Format("%d", "x"), rtl::EConvertError);
  EXPECT_THROW(rtl::Format("100%"), rtl::EConvertError);
}

// Leading spaces, a sign and the hex prefixes "$", "0x" and "x" are accepted; empty text, a
// trailing space, a leading tab, a bare sign and one past INT32_MAX are rejected. "$1F" and "0x1f"
// both give 31, and "x10" gives 16.
TEST(IntegerSyntax, Table) {
  struct Case {
    const char* text;
    bool ok;
    std::int32_t value;
  } cases[] = {
      {"21", true, 21},       {"  21", true, 21},          {"-7", true, -7},
      {"+7", true, 7},        {"$1F", true, 31},           {"0x1f", true, 31},
      {"x10", true, 16},      {"", false, 0},              {"21 ", false, 0},
      {"abc", false, 0},      {"2147483647", true, INT32_MAX}, {"2147483648", false, 0},
      {"-2147483648", true, INT32_MIN}, {"-", false, 0},    {"\t1", false, 0},
  };
  for (const auto& c : cases) {
    std::int32_t v = 0;
    // Streaming c.text names the failing row in the test output.
    EXPECT_EQ(rtl::TryStrToInt(c.text, v), c.ok) << c.text;
    // The value is checked only for rows that must parse.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  // Text that does not parse yields the default instead of raising, unlike StrToInt.
  EXPECT_EQ(rtl::StrToIntDef("", 21), 21);
  std::int64_t big = 0;
  // The 64-bit parser takes exactly INT64_MAX and rejects one more.
  EXPECT_TRUE(rtl::TryStrToInt64("9223372036854775807", big));
  EXPECT_EQ(big, INT64_MAX);
  EXPECT_FALSE(rtl::TryStrToInt64("9223372036854775808", big));
  EXPECT_THROW(rtl::StrToInt("1a"), rtl::EConvertError);
}

TEST(Strings, TrimAndCase) {
  // Tab, CR and LF are trimmed as well as spaces.
  EXPECT_EQ(rtl::Trim(" \t raduzu \r\n"), "raduzu");
  EXPECT_EQ(rtl::TrimLeft("  a "), "a ");
  EXPECT_EQ(rtl::TrimRight("  a "), "  a");
  EXPECT_EQ(rtl::UpperCase("mysql.Charset"), "MYSQL.CHARSET");
  EXPECT_TRUE(rtl::SameText("MySQL", "mysql"));
  EXPECT_FALSE(rtl::SameText("MySQL", "mysq"));
}

TEST(Exceptions, InOutErrorMessages) {
  // Code 5 has its own text; a code without one, such as 32, falls back to "I/O error <code>", and
  // a plain message is not treated as a format string.
  EXPECT_EQ(rtl::EInOutError(5).Message(), "File access denied");
  EXPECT_EQ(rtl::EInOutError(32).Message(), "I/O error 32");
  EXPECT_EQ(rtl::Exception("100% literal").Message(), "100% literal");
}

TEST(StringList, TextAndValues) {
  rtl::TStringList list;
  // CR LF, a lone LF and a lone CR each end a line, and Text() rejoins the lines with CR LF after
  // every one, the last included.
  list.SetText("a\r\nb\nc\rd\r\n");
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(list.Text(), "a\r\nb\r\nc\r\nd\r\n");
  list.SetText("");
  EXPECT_TRUE(list.Empty());

  rtl::TStringList options;
  options.Add("MySQL.Charset=utf8");
  options.Add("Direct=True");
  // Names are matched without regard to case.
  EXPECT_EQ(options.Value("direct"), "True");
  EXPECT_EQ(options.IndexOfName("MYSQL.CHARSET"), 0);
  options.SetValue("Direct", "False");
  EXPECT_EQ(options[1], "Direct=False");
  // Setting an empty value removes the whole name=value line, so the count falls from 2 to 1.
  options.SetValue("Direct", "");
  EXPECT_EQ(options.Count(), 1u);
}

// A component that records the notifications it receives.
class Watcher : public rtl::TComponent {
 public:
  using rtl::TComponent::TComponent;
  // Set to null when a removal notice for it arrives, which lets the test see that the link was
  // dropped.
  rtl::TComponent* watched = nullptr;
  int removals = 0;

 protected:
  // The base Notification still runs afterwards, so its own handling is kept.
  void Notification(rtl::TComponent* c, rtl::TOperation op) override {
    if (op == rtl::TOperation::opRemove && c == watched) {
      watched = nullptr;
      ++removals;
    }
    rtl::TComponent::Notification(c, op);
  }
};

// Deleting the owner must destroy child and, through it, grandChild, and the destruction of child
// must reach watcher, which asked for it through FreeNotification.
TEST(Component, OwnerDestroysChildrenAndLinksAreDropped) {
  auto* owner = new rtl::TComponent();
  auto* child = new rtl::TComponent(owner);
  auto* grandChild = new rtl::TComponent(child);
  (void)grandChild;
  EXPECT_EQ(child->Owner(), owner);
  EXPECT_EQ(owner->Components().size(), 1u);

  Watcher watcher;
  watcher.watched = child;
  // watcher does not own child, so only this registration makes child's destruction send it
  // opRemove.
  watcher.FreeNotification(child);
  delete owner;  // takes child and grandChild with it; ASan reports any leak or double free
  EXPECT_EQ(watcher.watched, nullptr);
  // Exactly one removal notice for child reached watcher.
  EXPECT_EQ(watcher.removals, 1);
}

// A child deleted before its owner must take itself off the owner's Components() list.
TEST(Component, ChildDeletedFirstLeavesItsOwner) {
  rtl::TComponent owner;
  auto* child = new rtl::TComponent(&owner);
  delete child;
  EXPECT_TRUE(owner.Components().empty());
}

// LF or CR LF ends a line, a final break adds no empty line, and a lone CR is dropped instead of
// splitting. Ctrl-Z at a line start ends the text, Ctrl-Z inside a line drops only the rest of
// that line, and other bytes pass through unchanged.
TEST(TextLines, Rules) {
  const std::string ctrlZ(1, '\x1A');
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"LF", "A\nB\nC", {"A", "B", "C"}},
      {"CR LF", "A\r\nB\r\nC\r\n", {"A", "B", "C"}},
      {"final break adds no line", "A\nB\n", {"A", "B"}},
      {"lone CR dropped", "A\rB\rC", {"ABC"}},
      {"CR inside a line", "x\ry\r\n", {"xy"}},
      {"CR CR LF", "A\r\r\nB", {"A", "B"}},
      {"empty file", "", {}},
      {"one break", "\n", {""}},
      {"one CR LF", "\r\n", {""}},
      {"empty line at the end", "A\n\n", {"A", ""}},
      {"Ctrl-Z at a line start ends the text", "A\n" + ctrlZ + "B\nC\n", {"A"}},
      {"Ctrl-Z at the very start", ctrlZ + "A\n", {}},
      {"Ctrl-Z inside a line", "AB" + ctrlZ + "CD\nE\n", {"AB", "E"}},
      {"Ctrl-Z inside the last line", "A\nB" + ctrlZ + "C", {"A", "B"}},
      {"CR then Ctrl-Z is inside the line", "\r" + ctrlZ + "x\nY", {"", "Y"}},
      {"bytes kept as they are", "Aten\xE7\xE3o \t \n", {"Aten\xE7\xE3o \t "}},
  };
  // The case name is streamed so that a failure shows which rule broke.
  for (const auto& c : cases) EXPECT_EQ(rtl::SplitTextLines(c.text), c.lines) << c.what;
}

// A source that hands out a few bytes at a time, so lines cross every chunk edge.
class TrickleSource : public rtl::TByteSource {
 public:
  // step_ caps each ReadSome, so a step of 1 hands out one byte per call.
  explicit TrickleSource(std::string text, std::size_t step) : text_(std::move(text)), step_(step) {}
  std::size_t ReadSome(char* buffer, std::size_t capacity) override {
    // The last bound stops at the end of the text, so the call returns 0 once every byte has been
    // handed out.
    std::size_t n = std::min({capacity, step_, text_.size() - pos_});
    text_.copy(buffer, n, pos_);
    pos_ += n;
    return n;
  }

 private:
  std::string text_;
  std::size_t step_, pos_ = 0;
};

// longLine is three chunks and seven bytes long, so it must be put together across several
// refills. The step sizes 1, 2, 3, 5 and 32768 put CR, LF and Ctrl-Z at different chunk offsets.
TEST(TextLines, LinesAcrossChunksAndLongerThanTheBuffer) {
  const std::string longLine(3 * rtl::TTextLineReader::kChunkSize + 7, 'q');
  // The Ctrl-Z after "cd" sits inside a line, so "zz" is dropped but reading goes on; "last" has
  // no break yet is still returned.
  const std::string text = "ab\r\ncd" + std::string(1, '\x1A') + "zz\r\n" + longLine + "\r\nlast";
  for (std::size_t step : {1u, 2u, 3u, 5u, 32768u}) {
    TrickleSource source(text, step);
    rtl::TTextLineReader reader(source);
    std::vector<std::string> lines;
    std::string line;
    while (reader.ReadLine(line)) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"ab", "cd", longLine, "last"})) << "step " << step;
  }
}

TEST(Encoding, Cp1252) {
  // Bytes E7 and E3 are ç and ã, and 0x80 maps to the euro sign, which lies outside Latin-1.
  EXPECT_EQ(rtl::Cp1252ToUtf8("Aten\xE7\xE3o!"), "Atenção!");
  EXPECT_EQ(rtl::Cp1252ToUtf8("\x80"), "€");
  EXPECT_EQ(rtl::Cp1252ToUtf16("N\xE3o"), u"Não");
  EXPECT_EQ(rtl::Utf16ToCp1252(u"Não €"), "N\xE3o \x80");
  // A character with no Windows-1252 byte becomes "?".
  EXPECT_EQ(rtl::Utf16ToCp1252(u"\u4E2D"), "?");
}

// A four-byte sequence becomes a surrogate pair, and each malformed byte gets its own U+FFFD: two
// for the overlong pair, three for the encoded surrogate, and one per leftover byte of a cut-short
// sequence.
TEST(Encoding, Utf8ToUtf16DecodesPathsAndReplacesMalformedBytes) {
  const struct {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"Gest\xC3\xA3o A\xC3\xA7\xC3\xA3o \xD0\x96", u"Gestão Ação Ж"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", u"日本"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"a\xE3o", u"a\uFFFDo"},                 // a Windows-1252 byte is no UTF-8
      {"\xC0\xAF", u"\uFFFD\uFFFD"},           // overlong '/'
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // a surrogate
      {"x\xE6\x97", u"x\uFFFD\uFFFD"},          // cut short at the end
  };
  for (const auto& c : cases) EXPECT_EQ(rtl::Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
}

}  // namespace
