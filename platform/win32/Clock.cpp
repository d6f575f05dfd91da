// Local time and ticks on Windows.
#include "platform/Clock.h"

#include <windows.h>

namespace platform {

LocalDateTime LocalNow() {
  SYSTEMTIME st;
  ::GetLocalTime(&st);
  LocalDateTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  t.millisecond = st.wMilliseconds;
  return t;
}

// Dividing the 100 ns ticks by 10,000,000 gives seconds, and 11644473600 seconds lie between 1601
// and 1970, so the result is Unix time.
std::int64_t UtcSeconds() {
  FILETIME ft;
  ::GetSystemTimeAsFileTime(&ft);
  const std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // 100 ns ticks since 1601-01-01.
  return static_cast<std::int64_t>(ticks / 10000000u) - 11644473600;
}

// Milliseconds since the system started, in 64 bits, so it does not wrap after about 49.7 days as
// the 32-bit count does.
std::uint64_t TickCount() { return ::GetTickCount64(); }

void SleepMs(unsigned milliseconds) { ::Sleep(milliseconds); }

}  // namespace platform
