// The platform layer against the real file system and loopback sockets.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <wininet.h>
#else
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>
#endif

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Sockets.h"
#ifdef _WIN32
#include "platform/UrlCache.h"
#endif
#include "rtl/SysUtils.h"
#include "tests/support/Messages.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/TempFolder.h"

namespace {

using testing_support::FailureOf;
using testing_support::TTempFolder;

TEST(Files, ExistenceTellsFilesFromFolders) {
  TTempFolder dir;
  dir.Write("a.txt", "x");
  EXPECT_TRUE(platform::FileExists(dir.File("a.txt")));
  EXPECT_FALSE(platform::FileExists(dir.Path()));
  EXPECT_TRUE(platform::DirectoryExists(dir.Path()));
  EXPECT_FALSE(platform::DirectoryExists(dir.File("a.txt")));
  EXPECT_FALSE(platform::FileExists(dir.File("missing.txt")));
}

TEST(Files, ForceDirectoriesMakesMissingParents) {
  TTempFolder dir;
  const std::string deep = platform::JoinPath(platform::JoinPath(dir.File("one"), "two"), "three");
  EXPECT_TRUE(platform::ForceDirectories(deep));
  EXPECT_TRUE(platform::DirectoryExists(deep));
  EXPECT_TRUE(platform::ForceDirectories(deep));  // already there
  dir.Write("file", "");
  EXPECT_FALSE(platform::ForceDirectories(platform::JoinPath(dir.File("file"), "sub")));
}

TEST(Files, MoveNeverReplacesAnExistingTarget) {
  TTempFolder dir;
  dir.Write("from.exe", "new");
  ASSERT_TRUE(platform::MoveFileNoReplace(dir.File("from.exe"), dir.File("to.exe")));
  EXPECT_FALSE(platform::FileExists(dir.File("from.exe")));
  EXPECT_EQ(dir.Read("to.exe"), "new");

  dir.Write("from.exe", "second");
  EXPECT_FALSE(platform::MoveFileNoReplace(dir.File("from.exe"), dir.File("to.exe")));
  EXPECT_TRUE(platform::LastError() == platform::kErrorAlreadyExists ||
              platform::LastError() == platform::kErrorFileExists)
      << platform::LastError();
  EXPECT_EQ(dir.Read("from.exe"), "second");
  EXPECT_EQ(dir.Read("to.exe"), "new");

  EXPECT_FALSE(platform::MoveFileNoReplace(dir.File("absent.exe"), dir.File("other.exe")));
  EXPECT_EQ(platform::LastError(), platform::kErrorFileNotFound);
}

TEST(Files, ReplaceSizeAndRemove) {
  TTempFolder dir;
  dir.Write("new", "12345");
  dir.Write("old", "1");
  EXPECT_EQ(platform::FileSize(dir.File("new")), 5);
  EXPECT_EQ(platform::FileSize(dir.Path()), -1);
  ASSERT_TRUE(platform::ReplaceFileWith(dir.File("new"), dir.File("old")));
  EXPECT_EQ(dir.Read("old"), "12345");
  EXPECT_FALSE(platform::FileExists(dir.File("new")));
  EXPECT_TRUE(platform::RemoveFile(dir.File("old")));
  EXPECT_FALSE(platform::FileExists(dir.File("old")));
  EXPECT_EQ(platform::FileSize(dir.File("old")), -1);
  EXPECT_FALSE(platform::RemoveFile(dir.File("old")));
}

// The file calls of the update's moves, each on "held.exe" in a folder that
// also holds "old.exe".
struct HeldFileCall {
  const char* name;
  std::function<bool(const TTempFolder&)> call;
};
const HeldFileCall kHeldFileCalls[] = {
    {"MoveFileNoReplace",
     [](const TTempFolder& d) { return platform::MoveFileNoReplace(d.File("held.exe"), d.File("moved.exe")); }},
    {"ReplaceFileWith",
     [](const TTempFolder& d) { return platform::ReplaceFileWith(d.File("held.exe"), d.File("old.exe")); }},
    {"RemoveFile", [](const TTempFolder& d) { return platform::RemoveFile(d.File("held.exe")); }},
};

// A failure no other program causes is not waited for: one try, no wait.
TEST(HeldFile, OtherFailuresEndAtOnce) {
  for (const HeldFileCall& c : kHeldFileCalls) {
    SCOPED_TRACE(c.name);
    TTempFolder dir;
    dir.Write("old.exe", "old");
    int tries = 0;
    std::uint64_t waited = 99;
    EXPECT_FALSE(platform::RetryWhileHeld([&] { ++tries; return c.call(dir); }, waited));
    EXPECT_EQ(platform::LastError(), platform::kErrorFileNotFound);
    EXPECT_EQ(tries, 1);
    EXPECT_EQ(waited, 0u);
  }
}

#ifdef _WIN32
// A folder with old.exe and held.exe, the latter opened as a virus scanner
// opens a file for a moment: reading, sharing reading and writing but not deletion.
struct THeldFolder {
  THeldFolder() {
    dir.Write("old.exe", "old");
    dir.Write("held.exe", "new");
    held = ::CreateFileW(std::filesystem::path(dir.File("held.exe")).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  ~THeldFolder() { Release(); }
  void Release() {
    if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
    held = INVALID_HANDLE_VALUE;
  }

  TTempFolder dir;
  HANDLE held = INVALID_HANDLE_VALUE;
};

// Held for the first two tries, released before the third: the call succeeds
// after a wait that it reports.
TEST(HeldFile, ReleasedFileIsMovedAfterTheWait) {
  for (const HeldFileCall& c : kHeldFileCalls) {
    SCOPED_TRACE(c.name);
    THeldFolder folder;
    ASSERT_NE(folder.held, INVALID_HANDLE_VALUE);
    int tries = 0;
    std::uint64_t waited = 0;
    const bool done = platform::RetryWhileHeld(
        [&] {
          if (++tries == 3) folder.Release();
          return c.call(folder.dir);
        },
        waited);
    EXPECT_TRUE(done) << platform::LastError();
    EXPECT_EQ(tries, 3);
    EXPECT_GT(waited, 0u);
    EXPECT_FALSE(platform::FileExists(folder.dir.File("held.exe")));
  }
}

// Held throughout (or refused as access denied): tried until the limit, then
// the failure with its code, and the file where it was.
TEST(HeldFile, HeldThroughoutFailsWhenTheLimitRunsOut) {
  constexpr unsigned kLimitMs = 300;
  for (const HeldFileCall& c : kHeldFileCalls) {
    SCOPED_TRACE(c.name);
    THeldFolder folder;
    ASSERT_NE(folder.held, INVALID_HANDLE_VALUE);
    int tries = 0;
    std::uint64_t waited = 0;
    EXPECT_FALSE(platform::RetryWhileHeld([&] { ++tries; return c.call(folder.dir); }, waited, kLimitMs));
    EXPECT_EQ(platform::LastError(), platform::kErrorSharingViolation);
    folder.Release();
    EXPECT_GE(tries, 3);
    EXPECT_GE(waited, kLimitMs);
    EXPECT_EQ(folder.dir.Read("held.exe"), "new");
  }
  TTempFolder dir;
  dir.Write("held.exe", "read only");
  ASSERT_TRUE(::SetFileAttributesW(std::filesystem::path(dir.File("held.exe")).c_str(), FILE_ATTRIBUTE_READONLY));
  int tries = 0;
  std::uint64_t waited = 0;
  EXPECT_FALSE(platform::RetryWhileHeld([&] { ++tries; return platform::RemoveFile(dir.File("held.exe")); }, waited,
                                        kLimitMs));
  EXPECT_EQ(platform::LastError(), platform::kErrorAccessDenied);
  EXPECT_GE(tries, 2);
  EXPECT_GE(waited, kLimitMs);
  ::SetFileAttributesW(std::filesystem::path(dir.File("held.exe")).c_str(), FILE_ATTRIBUTE_NORMAL);
}
#else
// Here access denied comes from rights, never from another program's hold.
TEST(HeldFile, AccessDeniedIsNotWaitedFor) {
  TTempFolder dir;
  ASSERT_TRUE(platform::ForceDirectories(dir.File("folder")));
  int tries = 0;
  std::uint64_t waited = 99;
  EXPECT_FALSE(platform::RetryWhileHeld([&] { ++tries; return platform::RemoveFile(dir.File("folder")); }, waited));
  EXPECT_EQ(platform::LastError(), platform::kErrorAccessDenied);
  EXPECT_EQ(tries, 1);
  EXPECT_EQ(waited, 0u);
}
#endif

// A folder named outside every ANSI code page (Portuguese and Cyrillic
// letters, a Japanese one), carried as UTF-8, through every file function.
TEST(Files, WideNamesWorkThroughEveryFunction) {
  TTempFolder dir;
  const std::string folder = dir.File("Gest\xC3\xA3o A\xC3\xA7\xC3\xA3o \xD0\x96 \xE6\x97\xA5");
  ASSERT_TRUE(platform::ForceDirectories(platform::JoinPath(folder, "bkp")));
  EXPECT_TRUE(platform::DirectoryExists(folder));
#ifdef _WIN32
  // The name on disk is the one meant, not its bytes read in some code page.
  std::string root = dir.Path();
  std::wstring wideRoot(root.begin(), root.end());
  EXPECT_NE(::GetFileAttributesW((wideRoot + L"\\Gestão Ação Ж 日").c_str()), INVALID_FILE_ATTRIBUTES);
#endif
  const std::string file = platform::JoinPath(folder, "sys.txt");
  {
    platform::TFileStream out(file, platform::TFile::Mode::kCreate);
    out.Write("localhost\r\n", 11);
  }
  EXPECT_TRUE(platform::FileExists(file));
  EXPECT_EQ(platform::FileSize(file), 11);
  EXPECT_EQ(platform::ReadFirstLine(file), "localhost");
  const std::string backup = platform::JoinPath(folder, "c\xC3\xB3pia.txt");
  ASSERT_TRUE(platform::MoveFileNoReplace(file, backup));
  EXPECT_FALSE(platform::FileExists(file));
  EXPECT_TRUE(platform::FileExists(backup));
  {
    platform::TFileStream again(file, platform::TFile::Mode::kCreate);
  }
  ASSERT_TRUE(platform::ReplaceFileWith(backup, file));
  EXPECT_EQ(platform::FileSize(file), 11);
  EXPECT_TRUE(platform::RemoveFile(file));
  EXPECT_FALSE(platform::FileExists(file));

  // In a message the path is Windows-1252 text; what that lacks is "?".
  try {
    platform::TFileStream missing(platform::JoinPath(folder, "falta.txt"), platform::TFile::Mode::kRead);
    ADD_FAILURE() << "opened a missing file";
  } catch (const rtl::Exception& e) {
    EXPECT_NE(e.Message().find("Gest\xE3o A\xE7\xE3o ? ?"), std::string::npos) << e.Message();
  }
}

TEST(Files, JoinPathAndProgramFolder) {
  const std::string d(1, platform::kPathDelim);
  EXPECT_EQ(platform::JoinPath("dir", "f.txt"), "dir" + d + "f.txt");
  EXPECT_EQ(platform::JoinPath("dir" + d, "f.txt"), "dir" + d + "f.txt");
  const std::string folder = platform::ProgramFolder();
  EXPECT_TRUE(platform::DirectoryExists(folder)) << folder;
  EXPECT_NE(folder.back(), platform::kPathDelim);
}

TEST(Files, TextFileReaderFollowsTheLineRules) {
  TTempFolder dir;
  const std::string longLine(100000, 'x');
  dir.Write("script.txt", "UPDATE a\r\nB\rC\n" + longLine + "\n\n");
  platform::TTextFileReader reader(dir.File("script.txt"));
  std::vector<std::string> lines;
  std::string line;
  while (reader.ReadLine(line)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"UPDATE a", "BC", longLine, ""}));

  dir.Write("sys.txt", "db.host  \r\nsecond\r\n");
  EXPECT_EQ(platform::ReadFirstLine(dir.File("sys.txt")), "db.host  ");
  dir.Write("empty.txt", "");
  EXPECT_EQ(platform::ReadFirstLine(dir.File("empty.txt")), "");
}

// Lines longer than the reader measures ahead: the same lines as the rules give,
// each held in a string sized once for it rather than grown by doubling.
TEST(Files, TextFileReaderSizesALongLineOnce) {
  TTempFolder dir;
  const std::size_t size = 3 * rtl::TTextLineReader::kMeasureAfter + 5;
  const std::string plain(size, 'x');
  const std::string withCr = std::string(size / 2, 'y') + "\r" + std::string(size / 2, 'y');
  const std::string cut = std::string(size, 'z') + '\x1A' + std::string(size / 3, 'w');
  dir.Write("long.txt", "short\r\n" + plain + "\r\n" + withCr + "\n" + cut + "\r\nnext\n" + plain);
  platform::TTextFileReader reader(dir.File("long.txt"));
  // With the size each line's fresh string may take: about the line itself,
  // where doubling would give 4 MiB (the cut line is sized for the bytes it skips).
  const std::vector<std::pair<std::string, std::size_t>> expected{
      {"short", 64}, {plain, size + 64}, {std::string(2 * (size / 2), 'y'), size + 64},
      {std::string(size, 'z'), size + size / 3 + 64}, {"next", 64}, {plain, size + 64}};
  for (const auto& [want, capacity] : expected) {
    std::string line;
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(line, want);
    EXPECT_LE(line.capacity(), capacity) << want.size();
  }
  std::string line;
  EXPECT_FALSE(reader.ReadLine(line));
}

TEST(Files, UnreadableTextFileRaisesTheRunTimeError) {
  TTempFolder dir;
  // A folder cannot be opened as a text file: access is refused.
  EXPECT_EQ(FailureOf<rtl::EInOutError>([&] { platform::TTextFileReader reader(dir.Path()); }),
            "5: File access denied");
  EXPECT_EQ(FailureOf<rtl::EInOutError>([&] { platform::TTextFileReader reader(dir.File("missing.txt")); }),
            "2: I/O error 2");
}

TEST(Files, FileStreamCreateTruncatesAndReportsFailures) {
  TTempFolder dir;
  dir.Write("f.bin", std::string(5000, 'z'));
  {
    platform::TFileStream stream(dir.File("f.bin"), platform::TFile::Mode::kCreate);
    stream.WriteBuffer("abc", 3);
    EXPECT_EQ(stream.Size(), 3);
    stream.SetSize(2);
  }
  EXPECT_EQ(dir.Read("f.bin"), "ab");
  const std::string bad = platform::JoinPath(dir.File("no-such-folder"), "f.bin");
  try {
    platform::TFileStream stream(bad, platform::TFile::Mode::kCreate);
    FAIL() << "no failure";
  } catch (const rtl::EFCreateError& e) {
    EXPECT_EQ(e.Message().rfind("Cannot create file \"" + bad + "\". ", 0), 0u) << e.Message();
  }
}

// The room a file takes on disk, set aside or written.
std::int64_t AllocatedBytes(const std::string& path) {
#ifdef _WIN32
  const std::wstring wide(path.begin(), path.end());
  HANDLE h = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  FILE_STANDARD_INFO info{};
  const bool known = ::GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) != 0;
  ::CloseHandle(h);
  return known ? info.AllocationSize.QuadPart : -1;
#else
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_blocks) * 512 : -1;
#endif
}

// A download's file sets room aside ahead of its writes, new or resumed: its
// size is always what was written (a resumed download starts from it), the
// bytes are the ones written, and no room is left past the end afterwards.
TEST(Files, ReserveAheadKeepsTheSizeAndGivesTheRoomBack) {
  const struct {
    const char* name;
    std::string held;  // the bytes of an earlier attempt, appended to
  } cases[] = {{"new file", ""}, {"resumed file", std::string(50000, 'h')}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTempFolder dir;
    const std::string path = dir.File("Torvaquelim.exe.baixando");
    if (!c.held.empty()) dir.Write("Torvaquelim.exe.baixando", c.held);
    std::string expected = c.held;
    {
      platform::TFileStream file(path, c.held.empty() ? platform::TFile::Mode::kCreate
                                                      : platform::TFile::Mode::kReadWrite);
      file.Seek(0, rtl::TSeekOrigin::soEnd);
      file.ReserveAhead();
      std::string piece(32768, '\0');
      for (int i = 0; i < 64; ++i) {
        std::fill(piece.begin(), piece.end(), static_cast<char>('a' + i % 26));
        file.WriteBuffer(piece.data(), static_cast<std::int64_t>(piece.size()));
        expected += piece;
        ASSERT_EQ(platform::FileSize(path), static_cast<std::int64_t>(expected.size()));
        ASSERT_EQ(file.Position(), static_cast<std::int64_t>(expected.size()));
      }
#ifndef _WIN32
      // Wine, which runs the Windows tests, sets no room aside.
      EXPECT_GT(AllocatedBytes(path), static_cast<std::int64_t>(expected.size()) + 1024 * 1024);
#endif
    }
    EXPECT_TRUE(dir.Read("Torvaquelim.exe.baixando") == expected);
    EXPECT_LT(AllocatedBytes(path), static_cast<std::int64_t>(expected.size()) + 65536);
  }
}

// Where no room can be set aside (a device), the writes go on as usual.
TEST(Files, ReserveAheadWhereNoRoomCanBeSetAside) {
#ifdef _WIN32
  platform::TFileStream file("NUL", platform::TFile::Mode::kCreate);
#else
  platform::TFileStream file("/dev/null", platform::TFile::Mode::kCreate);
#endif
  file.ReserveAhead();
  const std::string piece(32768, 'x');
  for (int i = 0; i < 4; ++i) EXPECT_EQ(file.Write(piece.data(), static_cast<std::int64_t>(piece.size())), 32768);
}

TEST(Clock, LocalTimeIsPlausibleAndTicksAdvance) {
  platform::LocalDateTime now = platform::LocalNow();
  EXPECT_GE(now.year, 2024);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  const std::uint64_t before = platform::TickCount();
  platform::SleepMs(60);
  EXPECT_GE(platform::TickCount() - before, 40u);
}

#ifdef _WIN32
// Whether the URL cache holds an entry for `url`.
bool CacheHolds(const char* url) {
  DWORD size = 0;
  ::GetUrlCacheEntryInfoA(url, nullptr, &size);
  return ::GetLastError() == ERROR_INSUFFICIENT_BUFFER;
}

TEST(UrlCache, PurgeDeletesEveryEntry) {
  const char* urls[] = {"http://atualizador.test/one.exe", "http://atualizador.test/two.txt",
                        "http://atualizador.test/three.txt"};
  for (const char* url : urls) {
    char file[MAX_PATH] = {};
    ASSERT_TRUE(::CreateUrlCacheEntryA(url, 0, "txt", file, 0)) << url;
    testing_support::WriteWholeFile(file, "cached");
    FILETIME never{};
    ASSERT_TRUE(::CommitUrlCacheEntryA(url, file, never, never, NORMAL_CACHE_ENTRY, nullptr, 0, nullptr, nullptr));
    ASSERT_TRUE(CacheHolds(url));
  }
  platform::PurgeUrlCache();
  for (const char* url : urls) EXPECT_FALSE(CacheHolds(url)) << url;
  platform::PurgeUrlCache();  // an empty cache ends the purge at once
}
#endif

namespace net = platform::net;

TEST(Sockets, LoopbackRoundTrip) {
  ASSERT_EQ(net::Startup(), 0);
  net::SocketHandle listener = net::OpenStream(net::Family::kIPv4);
  ASSERT_NE(listener, net::kInvalidSocket);
  ASSERT_TRUE(net::Bind(listener, net::Endpoint::IPv4(0x7F000001, 0)));
  ASSERT_TRUE(net::Listen(listener, 1));
  net::Endpoint where;
  ASSERT_TRUE(net::LocalEndpoint(listener, where));
  EXPECT_EQ(where.AddressText(), "127.0.0.1");

  std::thread server([&] {
    net::SocketHandle peer = net::Accept(listener);
    char buf[16];
    int n = net::Recv(peer, buf, sizeof buf);
    if (n > 0) net::Send(peer, buf, n);
    net::Shutdown(peer, net::ShutdownHow::kSend);
    net::Close(peer);
  });
  net::SocketHandle client = net::OpenStream(net::Family::kIPv4);
  ASSERT_TRUE(net::Connect(client, where, 2000));
  EXPECT_TRUE(net::SetNoDelay(client, true));
  EXPECT_TRUE(net::SetReceiveTimeout(client, 5000));
  ASSERT_EQ(net::Send(client, "ping", 4), 4);
  ASSERT_EQ(net::WaitReadable(client, 5000), 1);
  char buf[16];
  int got = 0;
  for (int i = 0; i < 10 && got < 4; ++i) {
    int n = net::Recv(client, buf + got, 4 - got);
    if (n <= 0) break;
    got += n;
  }
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(got)), "ping");
  EXPECT_EQ(net::Recv(client, buf, sizeof buf), 0);  // the peer closed
  server.join();
  net::Close(client);
  net::Close(listener);
}

TEST(Sockets, ClosedPortIsRefusedWithTheWinsockNumber) {
  net::SocketHandle probe = net::OpenStream(net::Family::kIPv4);
  ASSERT_TRUE(net::Bind(probe, net::Endpoint::IPv4(0x7F000001, 0)));
  net::Endpoint unused;
  ASSERT_TRUE(net::LocalEndpoint(probe, unused));
  net::Close(probe);  // bound once, never listened on: nobody answers there

  for (int timeout : {0, 3000}) {
    net::SocketHandle s = net::OpenStream(net::Family::kIPv4);
    EXPECT_FALSE(net::Connect(s, unused, timeout));
    EXPECT_EQ(net::LastError(), net::kWSAECONNREFUSED) << "timeout " << timeout;
    net::Close(s);
  }
  EXPECT_FALSE(net::ErrorMessage(net::kWSAECONNREFUSED).empty());
}

// A client connected to a peer over loopback; every socket closed at the end.
class ConnectedSockets : public ::testing::Test {
 protected:
  void SetUp() override {
    listener = net::OpenStream(net::Family::kIPv4);
    ASSERT_TRUE(net::Bind(listener, net::Endpoint::IPv4(0x7F000001, 0)));
    ASSERT_TRUE(net::Listen(listener, 1));
    net::Endpoint where;
    ASSERT_TRUE(net::LocalEndpoint(listener, where));
    client = net::OpenStream(net::Family::kIPv4);
    ASSERT_TRUE(net::Connect(client, where, 0));
    peer = net::Accept(listener);
  }
  void TearDown() override {
    for (net::SocketHandle s : {peer, client, listener})
      if (s != net::kInvalidSocket) net::Close(s);
  }

  net::SocketHandle listener = net::kInvalidSocket;
  net::SocketHandle client = net::kInvalidSocket;
  net::SocketHandle peer = net::kInvalidSocket;
};

TEST_F(ConnectedSockets, ReceiveTimeoutIsReportedAs10060) {
  ASSERT_TRUE(net::SetReceiveTimeout(client, 200));
  char c;
  EXPECT_EQ(net::Recv(client, &c, 1), -1);
  EXPECT_EQ(net::LastError(), net::kWSAETIMEDOUT);
  EXPECT_EQ(net::WaitReadable(client, 50), 0);
}

TEST_F(ConnectedSockets, ReceiveNowTakesWhatArrivedWithoutWaiting) {
  char buf[16];
  EXPECT_EQ(net::RecvNow(client, buf, sizeof buf), net::kNothingArrived);
  ASSERT_EQ(net::Send(peer, "abc", 3), 3);
  ASSERT_EQ(net::WaitReadable(client, 5000), 1);
  ASSERT_EQ(net::RecvNow(client, buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  net::Shutdown(peer, net::ShutdownHow::kSend);
  ASSERT_EQ(net::WaitReadable(client, 5000), 1);
  EXPECT_EQ(net::RecvNow(client, buf, sizeof buf), 0);  // the peer closed
}

TEST(Sockets, AddressText) {
  EXPECT_EQ(net::Endpoint::IPv4(0x7F000001, 21).AddressText(), "127.0.0.1");
  struct Case {
    std::array<std::uint8_t, 16> bytes;
    const char* text;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "2001:db8::1"},
      {{0xfe, 0x80, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "fe80:0:1::1"},
      {{0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}, "1:2:3:4:5:6:7:8"},
  };
  for (const auto& c : cases) {
    net::Endpoint ep;
    ep.family = net::Family::kIPv6;
    ep.address = c.bytes;
    EXPECT_EQ(ep.AddressText(), c.text);
  }
}

TEST(Sockets, UnknownHostIs11001) {
  net::Endpoint ep;
  EXPECT_FALSE(net::Resolve("no-such-host.invalid", net::Family::kIPv4, ep));
  EXPECT_EQ(net::LastError(), net::kWSAHOST_NOT_FOUND);
  ASSERT_TRUE(net::ResolveIPv4("127.0.0.1", ep));
  EXPECT_EQ(ep.AddressText(), "127.0.0.1");
}

// A name looked up while the caller waits in slices: the answer is the
// system's, the error number lands on the calling thread.
TEST(Sockets, LookUpWhileWaitingGivesTheSystemsAnswer) {
  int calls = 0;
  const platform::TWhileWaiting count = [&] { ++calls; };
  net::Endpoint ep;
  ASSERT_TRUE(net::Resolve("localhost", net::Family::kIPv4, ep, count));
  EXPECT_EQ(ep.AddressText(), "127.0.0.1");
  EXPECT_FALSE(net::Resolve("no-such-host.invalid", net::Family::kIPv4, ep, count));
  EXPECT_EQ(net::LastError(), net::kWSAHOST_NOT_FOUND);
  EXPECT_FALSE(net::Resolve("127.000.0.1", net::Family::kIPv4, ep, count));
  EXPECT_EQ(net::LastError(), net::kWSAHOST_NOT_FOUND);
}

#ifdef __linux__
// The lookup of a child process whose resolver is a loopback port that takes
// the queries and never answers (its own network and mounts, a resolv.conf
// written in `folder` with a 2 s limit, bound over the system's): the
// caller's callback runs all along the lookup, and a callback that throws
// still leaves the lookup to end first. The child writes
// "<ok> <calls> <ms> <thrown>" to `out`.
void LookUpWithASilentResolver(int out, const std::string& folder) {
  const auto report = [out](const std::string& line) {
    (void)!::write(out, line.data(), line.size());
    ::_exit(0);
  };
  std::string why;
  if (::unshare(CLONE_NEWNS) != 0 || !testing_support::EnterPrivateNetwork(why)) report("no namespaces: " + why);
  const std::string conf = folder + "/resolv.conf";
  testing_support::WriteWholeFile(conf, "nameserver 127.0.0.1\noptions timeout:2 attempts:1\n");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
    report("mount failed");
  const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in dns{};
  dns.sin_family = AF_INET;
  dns.sin_port = htons(53);
  dns.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(silent, reinterpret_cast<sockaddr*>(&dns), sizeof dns) != 0) report("bind failed");

  int calls = 0;
  net::Endpoint ep;
  const auto begun = platform::TickCount();
  const bool ok = net::Resolve("servidor.loja.test", net::Family::kIPv4, ep, [&] { ++calls; });
  const auto ms = platform::TickCount() - begun;
  const auto thrownBegun = platform::TickCount();
  long long thrownMs = -1;
  try {
    net::Resolve("outro.loja.test", net::Family::kIPv4, ep, [] { throw std::runtime_error("stop"); });
  } catch (const std::runtime_error&) {
    thrownMs = static_cast<long long>(platform::TickCount() - thrownBegun);
  }
  report(std::to_string(ok) + " " + std::to_string(calls) + " " + std::to_string(ms) + " " + std::to_string(thrownMs));
}

TEST(Sockets, ASilentResolverLeavesTheCallerAnswering) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for its own network and mounts";
  TTempFolder folder;  // the child leaves by _exit: the parent removes it
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(channel[0]);
    LookUpWithASilentResolver(channel[1], folder.Path());
  }
  ::close(channel[1]);
  std::string line;
  char buffer[256];
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) line.append(buffer, static_cast<std::size_t>(n));
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  int ok = -1, calls = -1;
  long long ms = -1, thrownMs = -1;
  ASSERT_EQ(std::sscanf(line.c_str(), "%d %d %lld %lld", &ok, &calls, &ms, &thrownMs), 4) << line;
  EXPECT_EQ(ok, 0);
  EXPECT_GE(ms, 1500) << "the resolver's limit was not waited for";
  // One call a slice of at most 100 ms, whatever the machine's load adds.
  EXPECT_GE(calls, static_cast<int>(ms / 400)) << ms << " ms";
  EXPECT_GE(thrownMs, 1500) << "the lookup was left running when the callback threw";
}
#endif

// The system's resolver reads "192.168.001.010" as 192.168.1.8 (a leading zero
// makes a part octal) while a person, and the check of a certificate's
// address, read 192.168.1.10: such a text is refused before it is read, so
// that the address connected to is the address the certificate is matched
// against. Names and strict dotted quads resolve as always.
TEST(Sockets, AddressTextsTheResolverReadsOtherwiseAreRefused) {
  const struct {
    const char* host;
    bool loose;
  } cases[] = {
      {"192.168.001.010", true}, {"127.000.000.001", true}, {"017.0.0.1", true},    {"0x7f.0.0.1", true},
      {"0X7F000001", true},      {"127.1", true},           {"127.0.1", true},      {"2130706433", true},
      {"127.0.0.1.", true},      {"127.0.0.256", true},     {"1.2.3.4.5", true},    {"::ffff:127.000.0.1", true},
      {"127.0.0.1", false},      {"10.0.0.0", false},       {"255.255.255.255", false}, {"::ffff:127.0.0.1", false},
      {"localhost", false},      {"::1", false},            {"db.loja.com.br", false},  {"3com.example", false},
      {"ftp.0xfe.example", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(net::LooseIPv4Text(c.host), c.loose) << c.host;
    if (!c.loose) continue;
    for (const net::Family family : {net::Family::kIPv4, net::Family::kAny}) {
      net::Endpoint ep;
      EXPECT_FALSE(net::Resolve(c.host, family, ep)) << c.host << " read as " << ep.AddressText();
      EXPECT_EQ(net::LastError(), net::kWSAHOST_NOT_FOUND) << c.host;
    }
  }
  for (const char* host : {"127.0.0.1", "127.0.10.1"}) {
    net::Endpoint ep;
    ASSERT_TRUE(net::ResolveIPv4(host, ep)) << host;
    EXPECT_EQ(ep.AddressText(), host);
  }
}

}  // namespace
