// Sessions of the process-wide direct API object, closed through it when they
// go: for the suites that talk to a real server through the API.
#pragma once

#include <memory>

#include "mysql/MySqlApiDirectUni.h"
#include "mysql/MySqlSessionUni.h"

namespace mysql_test {

inline mysql::TMySQLAPI& Api() { return mysql::MySQLAPIDirect(); }

struct SessionCloser {
  void operator()(mysql::TMySqlSession* s) const { Api().CloseSession(s); }
};
using Session = std::unique_ptr<mysql::TMySqlSession, SessionCloser>;

}  // namespace mysql_test
