// Long waits in slices: a caller that must stay responsive while it waits
// (a window answering its messages) gives a callback, which the wait calls
// between slices of at most kWaitSliceMs. The wait stays a wait on the socket
// or the clock, and its limit counts over all its slices.
#pragma once

#include <functional>

namespace platform {

using TWhileWaiting = std::function<void()>;

inline constexpr int kWaitSliceMs = 100;

// Sleeps `milliseconds`, calling `whileWaiting` (when set) between slices.
void SleepMs(unsigned milliseconds, const TWhileWaiting& whileWaiting);

// The slice of a wait that has `leftMs` of its time left (< 0: no limit):
// at most kWaitSliceMs, and no more than is left.
int WaitSlice(int leftMs);

}  // namespace platform
