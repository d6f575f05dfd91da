// libFuzzer target: arbitrary server bytes through the FTP client's whole
// conversation as the updater holds it: greeting, login, FEAT, TYPE, SYST,
// CWD, the NLST listing, SIZE, the restart probe, a download, QUIT.
//
// The input is the control connection's bytes, then each data connection's
// bytes after a line "=====DATA=====" (see ftp_control.dict). Whatever the
// bytes, every step must end in a result or an exception of the client, never
// read past a buffer, and a download that reports success must hold exactly
// the bytes its data connection delivered.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ftp/IdFTP.h"
#include "ftp/IdIOHandlerMemory.h"
#include "fuzz/Step.h"
#include "rtl/Classes.h"

using fuzzing::Step;

namespace {

constexpr std::string_view kDataMarker = "\n=====DATA=====\n";

std::vector<std::string> SplitParts(std::string_view input) {
  std::vector<std::string> parts;
  for (;;) {
    const std::size_t at = input.find(kDataMarker);
    parts.emplace_back(input.substr(0, at));
    if (at == std::string_view::npos) return parts;
    input.remove_prefix(at + kDataMarker.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> parts = SplitParts(std::string_view(reinterpret_cast<const char*>(data), size));
  const unsigned seed = size > 0 ? data[size - 1] : 0;

  ftp::TIdFTP ftp;
  auto* handler = new ftp::TIdIOHandlerMemory(&ftp, parts[0]);
  for (std::size_t i = 1; i < parts.size(); ++i) handler->AddDataStream(parts[i]);
  // Pieces of varying size, so every reply and stream is split somewhere.
  if (seed % 3 != 0) handler->PieceSizes = [seed](std::size_t remaining) { return 1 + (remaining * 31 + seed) % 97; };
  ftp.SetIOHandler(handler);
  ftp.SetHost("ftp.example.invalid");
  ftp.Username = "kolde418";
  ftp.Password = "qe4816vr";
  ftp.Passive = true;

  std::size_t channelsCreated = 0;
  std::size_t downloadChannel = 0;
  ftp.OnDataChannelCreate = [&](rtl::TObject*, ftp::TIdTCPConnection*) { downloadChannel = channelsCreated++; };

  Step([&] { ftp.Connect(); });
  if (ftp.IsConnected()) {
    Step([&] { ftp.ChangeDirectory("/public_html/sistema"); });
    Step([&] {
      rtl::TStringList names;
      ftp.ListDirectory(&names, "at.txt");
    });
    Step([&] { ftp.QueryFileSize("at.txt"); });
    Step([&] {
      rtl::TMemoryStream stream;
      const std::size_t before = channelsCreated;
      ftp.DownloadToStream("at.txt", stream, seed % 2 == 0);
      // A completed download holds what its data connection delivered (after
      // what a resumed stream already held, which starts empty here).
      if (channelsCreated == before + 1) {
        const std::string expected = downloadChannel + 1 < parts.size() ? parts[downloadChannel + 1] : std::string();
        if (stream.Data() != expected) __builtin_trap();
      }
    });
  }
  Step([&] { ftp.Disconnect(); });
  return 0;
}
