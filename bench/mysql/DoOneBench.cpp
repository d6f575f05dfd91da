// Client CPU per statement: N round trips of "DO 1" (a short COM_QUERY
// answered by OK) against a running MariaDB, measured with getrusage.
//   mysql_bench <port> [statements] [user] [password]
// Start a server first, e.g. tests/support/mariadb.sh start /tmp/bench-state.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mysql/MySqlApiDirectUni.h"

namespace {

struct Cpu {
  double user, system;
};

Cpu CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return {static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6,
          static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <port> [statements] [user] [password]\n", argv[0]);
    return 2;
  }
  const unsigned port = static_cast<unsigned>(std::atoi(argv[1]));
  const int count = argc > 2 ? std::atoi(argv[2]) : 20000;
  const std::string user = argc > 3 ? argv[3] : "tester";
  const std::string password = argc > 4 ? argv[4] : "tester_pw";

  mysql::TMySQLAPI& api = mysql::MySQLAPIDirect();
  mysql::TMySqlSession* session = api.CreateSession();
  if (api.RealConnect(session, "127.0.0.1", user, password, "", port, "", 0) == nullptr) {
    std::fprintf(stderr, "connect: %s\n", api.ErrorText(session).c_str());
    api.CloseSession(session);
    return 1;
  }
  const std::string statement = "DO 1";
  for (int i = 0; i < 1000; ++i) api.RealQuery(session, statement.data(), statement.size());

  const Cpu cpuStart = CpuSeconds();
  const auto wallStart = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    if (api.RealQuery(session, statement.data(), statement.size()) != 0) {
      std::fprintf(stderr, "query: %s\n", api.ErrorText(session).c_str());
      return 1;
    }
  }
  const Cpu cpuEnd = CpuSeconds();
  const double userCpu = cpuEnd.user - cpuStart.user, systemCpu = cpuEnd.system - cpuStart.system;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  api.CloseSession(session);
  // The system time is mostly the kernel's loopback TCP work for the one send
  // and the one receive each statement costs; the user time is the client's own.
  std::printf("%d statements: client CPU per statement %.2f us user + %.2f us system, wall %.1f us per round trip\n",
              count, userCpu / count * 1e6, systemCpu / count * 1e6, wall / count * 1e6);
  return 0;
}
