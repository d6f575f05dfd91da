// The main of every test program. A program whose tests passed but skipped
// some (GTEST_SKIP) exits with kSkippedExitCode, which CTest shows as
// skipped (SKIP_RETURN_CODE in cmake/Testing.cmake) rather than as passed; a
// failure still exits with GoogleTest's own code.
#include <gtest/gtest.h>

namespace {
constexpr int kSkippedExitCode = 77;
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  if (result != 0) return result;
  return testing::UnitTest::GetInstance()->skipped_test_count() > 0 ? kSkippedExitCode : 0;
}
