// Where the real servers that the test fixtures start can be found.
//
// Each fixture script (tests/support/*.sh) keeps its server's files in a folder
// of its own under the build's test-state folder and writes the port it chose
// into a file "port" there. CTest hands the test-state folder to every test in
// ATUALIZADOR_TEST_STATE (as a Windows path in the Windows build).
#pragma once

#include <string>

namespace testing_support {

// The test-state folder; "" when the variable is not set.
std::string TestStateDir();
// `service`'s folder under it ("mariadb", "pyftpd", ...).
std::string ServiceDir(const std::string& service);
// The port in `service`/port; 0 when the service was not started.
int ServicePort(const std::string& service);

}  // namespace testing_support
