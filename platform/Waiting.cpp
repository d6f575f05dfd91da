// Sleeping in slices.
#include "platform/Waiting.h"

#include <algorithm>

#include "platform/Clock.h"
#include "platform/Sockets.h"

namespace platform {

// A worked case: 250 ms left gives 100, 40 gives 40, and -1 (no limit) gives 100.
int WaitSlice(int leftMs) { return leftMs < 0 ? kWaitSliceMs : std::min(leftMs, kWaitSliceMs); }

void SleepMs(unsigned milliseconds, const TWhileWaiting& whileWaiting) {
  if (!whileWaiting) return SleepMs(milliseconds);
  const std::uint64_t start = TickCount();
  for (;;) {
    // The time spent is read from the clock on each turn, so the callback's own time counts
    // against the total; a 250 ms sleep runs as slices of 100, 100 and 50, calling whileWaiting
    // after each.
    const std::uint64_t spent = TickCount() - start;
    if (spent >= milliseconds) return;
    SleepMs(static_cast<unsigned>(WaitSlice(static_cast<int>(milliseconds - spent))));
    whileWaiting();
  }
}

namespace net {

int WaitReady(SocketHandle s, bool write, int timeoutMs, const TWhileWaiting& whileWaiting) {
  // A zero timeout is a single poll, so slicing adds nothing; with a negative timeout `left` stays
  // -1 and the slices go on until the socket is ready or the wait fails.
  if (!whileWaiting || timeoutMs == 0) return WaitReady(s, write, timeoutMs);
  const std::uint64_t start = TickCount();
  for (;;) {
    int left = -1;
    if (timeoutMs > 0) {
      const std::uint64_t spent = TickCount() - start;
      if (spent >= static_cast<std::uint64_t>(timeoutMs)) return 0;
      left = timeoutMs - static_cast<int>(spent);
    }
    const int ready = WaitReady(s, write, WaitSlice(left));
    if (ready != 0) return ready;
    whileWaiting();
  }
}

}  // namespace net
}  // namespace platform
