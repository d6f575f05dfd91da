// Writing ahead over TLS with socket buffers smaller than one record: in a
// network of the test's own, where tcp_rmem and tcp_wmem are small, MariaDB
// with TLS answers each of many queries with a megabyte while the client still
// has queries to write. The client must keep reading while the socket has no
// room for its next record, or both sides wait on each other for good.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "mysql/MySqlApiDirectUni.h"
#include "mysql/MySqlSessionUni.h"
#include "rtl/SysUtils.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestState.h"

namespace {

using namespace mysql;
using testing_support::RunProcess;

const std::string kSupport = ATUALIZADOR_SOURCE_DIR "/tests/support";

bool WriteSetting(const std::string& path, const std::string& value) {
  std::ofstream out(path);
  out << value << "\n";
  return static_cast<bool>(out.flush());
}

TEST(TlsWriteAhead, SmallSocketBuffersAndLongRepliesComplete) {
  std::string why;
  ASSERT_TRUE(testing_support::EnterPrivateNetwork(why)) << why;
  // A send buffer smaller than one 16 KiB record.
  for (const char* setting : {"/proc/sys/net/ipv4/tcp_rmem", "/proc/sys/net/ipv4/tcp_wmem"})
    ASSERT_TRUE(WriteSetting(setting, "4096 8192 16384")) << setting;
  testing_support::TTempFolder state;
  auto started = RunProcess("/bin/bash", {"-c", "\"$1\" make \"$2/certs\" && MARIADB_OPTIONS=\"--ssl-cert=$2/certs/server.pem --ssl-key=$2/certs/server.key\" \"$3\" start \"$2\"",
                                          "bash", kSupport + "/test-certificates.sh", state.Path(), kSupport + "/mariadb.sh"},
                            "", 180000);
  ASSERT_EQ(started.exitCode, 0) << started.output << started.errors;
  struct TStop {
    std::string state;
    ~TStop() { RunProcess("/bin/bash", {kSupport + "/mariadb.sh", "stop", state}, "", 60000); }
  } stop{state.Path()};
  const unsigned port = static_cast<unsigned>(
      rtl::StrToIntDef(rtl::Trim(testing_support::ReadWholeFile(state.Path() + "/mariadb/port")), 0));
  ASSERT_NE(port, 0u);

  TMySqlSession session;
  MySQLAPIDirect().SetReadWriteTimeout(&session, 60);
  MySQLAPIDirect().SetSsl(&session, "", "", "", "", "");
  session.OpenSession("127.0.0.1", "tester", "tester_pw", "", port, "", 0);
  ASSERT_TRUE(session.Security().encrypted);
  // Queries long enough that those written ahead fill several records.
  constexpr int kQueries = 400;
  constexpr int kLength = 1000000;
  for (int i = 0; i < kQueries; ++i) {
    const std::string text = "SELECT REPEAT('x', " + std::to_string(kLength) + "), " + std::to_string(i) + " /*" +
                             std::string(200, 'q') + "*/";
    session.QueueQuery(text.data(), text.size());
  }
  for (int i = 0; i < kQueries; ++i) {
    SCOPED_TRACE("query " + std::to_string(i));
    ASSERT_NO_THROW(session.ReadQueuedReply());
    TMySqlResultSet* reader = session.UseResult();
    ASSERT_NE(reader, nullptr);
    TMySqlBinds* row = session.FetchRow(*reader);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->At(0).length, static_cast<std::size_t>(kLength));
    EXPECT_EQ(std::string(row->Data(1), row->At(1).length), std::to_string(i));
    EXPECT_EQ(session.FetchRow(*reader), nullptr);
    session.FreeResult(reader);
  }
  EXPECT_EQ(session.QueuedQueries(), 0u);
}

}  // namespace
