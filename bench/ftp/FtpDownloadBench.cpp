// Throughput and memory of one FTP download, done the way the updater does it:
// connect, log in, change to the folder, SIZE, DownloadToFile with the three
// work events assigned, QUIT. Prints the bytes, the time, the rate, the
// number of OnWork events and the process's peak resident memory. Before it,
// the same transfer goes into a stream that drops what it gets: the client
// and the network without the disk.
//
//   ftp_download_bench <host> <port> <user> <password> <folder> <remote name> <local path> [once]
//
// With "once" it runs the job's own command sequence and nothing else:
// connect, change folder, list the name, SIZE, one download to the file, QUIT
// (scripts/bench.sh times it beside lftp and curl).
//
// bench/ftp/run.sh serves a 1 GiB file from vsftpd on loopback and runs this.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "ftp/IdFTP.h"

namespace {

// Keeps only the count of what is written.
class TDiscardStream : public rtl::TStream {
 public:
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void*, std::int64_t count) override {
    position_ += count;
    return count;
  }
  std::int64_t Seek(std::int64_t offset, rtl::TSeekOrigin origin) override {
    position_ = origin == rtl::TSeekOrigin::soBeginning ? offset : position_ + offset;
    return position_;
  }
  void SetSize(std::int64_t) override {}

 private:
  std::int64_t position_ = 0;
};

void PrintRate(const char* what, std::int64_t bytes, double seconds) {
  std::printf("%s: %.3f s, %.1f MB/s (%.3f GB/s)\n", what, seconds, static_cast<double>(bytes) / seconds / 1e6,
              static_cast<double>(bytes) / seconds / 1e9);
}

long PeakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const bool once = argc == 9 && std::string(argv[8]) == "once";
  if (argc != 8 && !once) {
    std::fprintf(stderr, "usage: %s <host> <port> <user> <password> <folder> <remote name> <local path> [once]\n",
                 argv[0]);
    return 2;
  }
  try {
    ftp::TIdFTP client;
    client.SetHost(argv[1]);
    client.SetPort(std::stoi(argv[2]));
    client.Username = argv[3];
    client.Password = argv[4];
    client.Passive = true;
    client.SetReadTimeout(0);
    std::int64_t events = 0, last = 0;
    client.OnWorkBegin = [](rtl::TObject*, ftp::TWorkMode, std::int32_t) {};
    client.OnWork = [&](rtl::TObject*, ftp::TWorkMode, std::int32_t count) {
      ++events;
      last = count;
    };
    client.OnWorkEnd = [](rtl::TObject*, ftp::TWorkMode) {};

    const long before = PeakResidentKiB();
    client.Connect();
    client.ChangeDirectory(argv[5]);
    if (once) {
      rtl::TStringList names;
      client.ListDirectory(&names, argv[6], false);
      const std::int64_t size = client.QueryFileSize(argv[6]);
      client.DownloadToFile(argv[6], argv[7], true);
      client.Disconnect();
      return last == size ? 0 : 1;
    }
    const std::int64_t size = client.QueryFileSize(argv[6]);
    // First into a stream that drops what it gets: the client and the network
    // alone, which also brings the server's copy into its cache.
    TDiscardStream discard;
    auto start = std::chrono::steady_clock::now();
    client.DownloadToStream(argv[6], discard);
    PrintRate("DownloadToStream, discarding", size,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

    start = std::chrono::steady_clock::now();
    client.DownloadToFile(argv[6], argv[7], true);
    const double toFile = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("size %lld bytes, last OnWork %lld, %lld OnWork events in all\n", static_cast<long long>(size),
                static_cast<long long>(last), static_cast<long long>(events));
    PrintRate("DownloadToFile", size, toFile);
    client.Disconnect();
    std::printf("peak resident memory %ld KiB (%ld KiB before connecting)\n", PeakResidentKiB(), before);
    return last == size ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    return 1;
  }
}
