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

std::uint64_t TickCount() { return ::GetTickCount64(); }

void SleepMs(unsigned milliseconds) { ::Sleep(milliseconds); }

}  // namespace platform
