// Running a program as a child process, for the end-to-end tests (POSIX).
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct ProcessResult {
  int exitCode = -1;      // -1 when killed for running past the limit
  std::string output;     // standard output
  std::string errors;     // standard error
  bool timedOut = false;
};

// Runs `program` with `input` on its standard input and waits at most
// `timeoutMs`; a program still running then is killed.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input, int timeoutMs);

// Splits program output into lines (without their LF).
std::vector<std::string> OutputLines(const std::string& output);

}  // namespace testing_support
