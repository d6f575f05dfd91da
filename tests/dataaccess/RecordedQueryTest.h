// A connected TUniConnection and a TUniQuery on it, whose API object records
// instead of talking to a server: the fixture of the suites that check what
// the data-access layer hands down.
#pragma once

#include <gtest/gtest.h>

#include "dataaccess/MySQLUniProvider.h"
#include "dataaccess/Uni.h"
#include "tests/dataaccess/RecordingApi.h"

namespace dataaccess_test {

class TRecordedQueryTest : public ::testing::Test {
 protected:
  TRecordedQueryTest() : scope_(api_) {
    dataaccess::RegisterMySQLUniProvider();
    connection_.SetProviderName("MySQL");
    connection_.LoginPrompt = false;
    connection_.Connect();
    query_.SetConnection(&connection_);
  }

  TRecordingApi api_;
  TRecordingApiScope scope_;
  dataaccess::TUniConnection connection_;
  dataaccess::TUniQuery query_;
};

}  // namespace dataaccess_test
