// Statements the update scripts of several suites are made of.
#pragma once

#include <string>

namespace testing_support {

// The line that inserts the row (id, v) into the test table t.
inline std::string Insert(int id, const std::string& v) {
  return "INSERT INTO t VALUES (" + std::to_string(id) + ", '" + v + "')";
}

}  // namespace testing_support
