/*
 * Locates the fixture servers. ServicePort reads the "port" file in the service's folder under
 * ATUALIZADOR_TEST_STATE, and gives 0 when the variable is unset or the file is missing or not a
 * number.
 */
#include "tests/support/TestState.h"

#include <cstdlib>

#include "platform/Files.h"
#include "rtl/SysUtils.h"
#include "tests/support/TempFolder.h"

namespace testing_support {

std::string TestStateDir() {
  const char* dir = std::getenv("ATUALIZADOR_TEST_STATE");
  return dir != nullptr ? dir : "";
}

std::string ServiceDir(const std::string& service) { return platform::JoinPath(TestStateDir(), service); }

int ServicePort(const std::string& service) {
  if (TestStateDir().empty()) return 0;
  const std::string text = ReadWholeFile(platform::JoinPath(ServiceDir(service), "port"));
  return rtl::StrToIntDef(rtl::Trim(text), 0);
}

}  // namespace testing_support
