// Local time and a millisecond tick counter.
#pragma once

#include <cstdint>

namespace platform {

struct LocalDateTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

LocalDateTime LocalNow();
// Seconds since 1970-01-01T00:00:00Z by the machine's clock.
std::int64_t UtcSeconds();
// Milliseconds since an arbitrary start; only differences are meaningful.
std::uint64_t TickCount();
void SleepMs(unsigned milliseconds);

}  // namespace platform
