// The script step as the updater runs it, for timing beside the mariadb client:
// log in through TUniConnection, read the script file line by line and run it
// through TStatementBatch on one TUniQuery, the code AtualizarBanco uses.
// Prints the count of lines and of failed lines.
//
//   script_batch_bench <host> <port> <user> <password> <database> <script> [window bytes]
//
// scripts/bench.sh runs it.
#include <cstdio>
#include <string>

#include "dataaccess/MySQLUniProvider.h"
#include "dataaccess/StatementBatch.h"
#include "dataaccess/Uni.h"
#include "platform/Files.h"

using namespace dataaccess;

int main(int argc, char** argv) {
  if (argc != 7 && argc != 8) {
    std::fprintf(stderr, "usage: %s <host> <port> <user> <password> <database> <script> [window bytes]\n", argv[0]);
    return 2;
  }
  try {
    RegisterMySQLUniProvider();
    TUniConnection connection;
    connection.SetProviderName("MySQL");
    connection.LoginPrompt = false;
    connection.SetServer(argv[1]);
    connection.SetPort(std::stoi(argv[2]));
    connection.SetUsername(argv[3]);
    connection.SetPassword(argv[4]);
    connection.SetDatabase(argv[5]);
    connection.Connect();
    TUniQuery query;
    query.SetConnection(&connection);

    TStatementBatch batch(query);
    if (argc == 8) batch.WindowBytes = static_cast<std::size_t>(std::stoul(argv[7]));
    platform::TTextFileReader lines(argv[6]);
    std::size_t count = 0, failed = 0;
    const TBatchEnd end =
        batch.Run([&](std::string& line) { return lines.ReadLine(line); },
                  [&](const TStatementOutcome& outcome) {
                    ++count;
                    if (!outcome.ok) {
                      if (++failed <= 3) std::fprintf(stderr, "line %zu: %s\n", outcome.line, outcome.message.c_str());
                    }
                  });
    if (end.sessionLost) {
      std::fprintf(stderr, "session lost at line %zu: %s\n", end.stopLine, end.error.message.c_str());
      return 1;
    }
    connection.Disconnect();
    std::printf("%zu lines, %zu failed\n", count, failed);
    return failed == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    return 1;
  }
}
