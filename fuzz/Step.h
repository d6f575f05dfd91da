// One step of a fuzz target: whatever the bytes, it ends in a result or in an
// rtl::Exception (the code's own answer to input it refuses); anything else,
// a crash, a trap or a sanitizer report, is a finding.
#pragma once

#include "rtl/SysUtils.h"

namespace fuzzing {

template <typename F>
void Step(F&& step) {
  try {
    step();
  } catch (const rtl::Exception&) {
    // Input the step refuses: a clean failure, which is all that is asked.
  }
}

}  // namespace fuzzing
