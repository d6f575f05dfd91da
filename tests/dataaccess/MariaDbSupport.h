// The connection settings and the fresh database of the suites that run
// against the real MariaDB of tests/support/mariadb.sh.
#pragma once

#include <string>

#include "dataaccess/Uni.h"
#include "tests/support/TestState.h"

namespace dataaccess_test {

inline int MariaDbPort() { return testing_support::ServicePort("mariadb"); }

// Points `c` at the test server as `user`, on `database` ("" for none).
inline void ConfigureForMariaDb(dataaccess::TUniConnection& c, const std::string& user, const std::string& password,
                                const std::string& database) {
  c.SetProviderName("MySQL");
  c.LoginPrompt = false;
  c.SetServer("127.0.0.1");
  c.SetPort(MariaDbPort());
  c.SetUsername(user);
  c.SetPassword(password);
  c.SetDatabase(database);
}

// Drops `database` and creates it again, empty and in latin1, as the admin.
inline void RecreateDatabase(const std::string& database) {
  dataaccess::TUniConnection admin;
  ConfigureForMariaDb(admin, "atualizador_admin", "", "");
  dataaccess::TUniQuery q;
  q.SetConnection(&admin);
  for (const std::string& sql :
       {"DROP DATABASE IF EXISTS " + database, "CREATE DATABASE " + database + " CHARACTER SET latin1"}) {
    q.SQL().SetText(sql);
    q.Execute();
  }
}

}  // namespace dataaccess_test
