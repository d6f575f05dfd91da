// Client CPU per script statement on the updater's road: for each line,
// TUniQuery Close, SQL clear, SQL add, Execute, down to the COM_QUERY packet
// and the OK reply. Measured with getrusage, twice for each kind of line:
//   layer   - the data-access layer alone, over an API object that answers at once;
//   server  - the whole road against a running MariaDB.
//   dataaccess_bench <port> [statements] [user] [password]
// Start a server first, e.g. tests/support/mariadb.sh start /tmp/bench-state
// (the port is then in /tmp/bench-state/mariadb/port).
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dataaccess/MySQLUniProvider.h"
#include "dataaccess/Uni.h"
#include "tests/dataaccess/RecordingApi.h"

using namespace dataaccess;

namespace {

double CpuMicroseconds(bool user) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const timeval& t = user ? usage.ru_utime : usage.ru_stime;
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
}

void Measure(const char* label, TUniQuery& query, const std::string& line, int count) {
  const double user0 = CpuMicroseconds(true), system0 = CpuMicroseconds(false);
  for (int i = 0; i < count; ++i) {
    query.Close();
    query.SQL().Clear();
    query.SQL().Add(line);
    query.Execute();
  }
  const double user = (CpuMicroseconds(true) - user0) / count;
  const double system = (CpuMicroseconds(false) - system0) / count;
  std::printf("%-7s %-45s user %6.3f us  system %6.3f us  total %6.3f us per statement\n", label, line.c_str(), user,
              system, user + system);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <port> [statements] [user] [password]\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int count = argc > 2 ? std::atoi(argv[2]) : 20000;
  const std::string user = argc > 3 ? argv[3] : "tester";
  const std::string password = argc > 4 ? argv[4] : "tester_pw";
  RegisterMySQLUniProvider();

  const std::string lines[] = {"DO 1", "UPDATE bench_t SET a = a + 1 WHERE id = 1"};
  try {
    {
      dataaccess_test::TRecordingApi api;
      api.record = false;
      dataaccess_test::TRecordingApiScope scope(api);
      TUniConnection connection;
      connection.SetProviderName("MySQL");
      connection.LoginPrompt = false;
      TUniQuery query;
      query.SetConnection(&connection);
      for (const auto& line : lines) Measure("layer", query, line, count * 10);
    }

    TUniConnection connection;
    connection.SetProviderName("MySQL");
    connection.LoginPrompt = false;
    connection.SetServer("127.0.0.1");
    connection.SetPort(port);
    connection.SetUsername(user);
    connection.SetPassword(password);
    TUniQuery query;
    query.SetConnection(&connection);
    for (const char* setup : {"CREATE DATABASE IF NOT EXISTS dataaccess_bench", "USE dataaccess_bench",
                              "CREATE OR REPLACE TABLE bench_t (id INT PRIMARY KEY, a INT)",
                              "INSERT INTO bench_t VALUES (1, 0)"}) {
      query.SQL().SetText(setup);
      query.Execute();
    }
    for (const auto& line : lines) Measure("server", query, line, count);
  } catch (const rtl::Exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.Message().c_str());
    return 1;
  }
  return 0;
}
