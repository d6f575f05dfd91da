// libFuzzer target: arbitrary bytes as a settings file (sys.txt, banco.txt)
// read from disk as the updater reads it: the first line, and every line
// through the file reader. Both must give what the line rules give for the
// same bytes in memory.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Files.h"
#include "rtl/TextLines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One file per process, removed when the fuzzer exits.
  static const struct TScratchFile {
    std::string path = "/tmp/atualizador-fuzz-settings-" + std::to_string(getpid()) + ".txt";
    ~TScratchFile() { platform::RemoveFile(path); }
  } scratch;
  const std::string& path = scratch.path;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    platform::TFileStream file(path, platform::TFile::Mode::kCreate);
    if (size > 0) file.WriteBuffer(bytes.data(), static_cast<std::int64_t>(size));
  }
  const std::vector<std::string> expected = rtl::SplitTextLines(bytes);

  if (platform::ReadFirstLine(path) != (expected.empty() ? std::string() : expected[0])) __builtin_trap();
  platform::TTextFileReader reader(path);
  std::vector<std::string> lines;
  std::string line;
  while (reader.ReadLine(line)) lines.push_back(line);
  if (lines != expected) __builtin_trap();
  return 0;
}
