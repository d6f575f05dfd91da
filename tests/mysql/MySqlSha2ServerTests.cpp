// Logins through caching_sha2_password against the scripted server of
// tests/support/sha2_server.py, which checks the SHA-256 scramble and decrypts
// the RSA-sealed password with python3-cryptography. In the Windows build the
// same cases run the client under Wine.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mysql/MySqlApiDirectUni.h"
#include "mysql/MySqlSessionUni.h"
#include "platform/Files.h"
#include "rtl/SysUtils.h"
#include "tests/mysql/ApiSession.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestState.h"

using namespace mysql;
using mysql_test::Api;
using mysql_test::Session;

namespace {

unsigned PortFile(const std::string& name) {
  const std::string path = platform::JoinPath(testing_support::ServiceDir("sha2"), name);
  return static_cast<unsigned>(rtl::StrToIntDef(rtl::Trim(testing_support::ReadWholeFile(path)), 0));
}

}  // namespace

TEST(Sha2Server, LoginsThroughCachingSha2Password) {
  const unsigned sha2Port = PortFile("port");
  const unsigned nativePort = PortFile("native_port");
  ASSERT_NE(sha2Port, 0u) << "the sha2 fixture did not start";
  const struct {
    unsigned port;
    std::string user, password;
    int code;
  } cases[] = {
      {sha2Port, "full_user", "full_pw", 0},    // full authentication: the server decrypts the password
      {sha2Port, "full_user", "wrong", 1045},
      {sha2Port, "fast_user", "fast_pw", 0},    // fast authentication
      {sha2Port, "fast_user", "wrong", 1045},
      {sha2Port, "empty_user", "", 0},
      {sha2Port, "nobody", "pw", 1045},
      {nativePort, "full_user", "full_pw", 0},  // switched to caching_sha2_password, then full authentication
      {nativePort, "fast_user", "fast_pw", 0},
      {nativePort, "full_user", "wrong", 1045},
  };
  for (const auto& c : cases) {
    Session s(Api().CreateSession());
    Api().SetOption(s.get(), MYSQL_OPT_CONNECT_TIMEOUT, 10);
    Api().SetReadWriteTimeout(s.get(), 30);
    Api().RealConnect(s.get(), "127.0.0.1", c.user, c.password, "shop", c.port, "", 0);
    EXPECT_EQ(Api().ErrorCode(s.get()), c.code) << c.user << "/" << c.password << " on " << c.port << ": "
                                                << Api().ErrorText(s.get());
    if (c.code == 0) {
      EXPECT_EQ(Api().Ping(s.get()), 0) << c.user;
    } else {
      EXPECT_NE(Api().ErrorText(s.get()).find("Access denied for user '" + c.user + "'"), std::string::npos);
    }
  }
}
