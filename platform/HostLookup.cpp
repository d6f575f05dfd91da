/*
 * Runs the system's host lookup, either directly or, when a waiting callback is given, on a
 * separate thread that this one polls in kWaitSliceMs slices, calling the callback between slices.
 * Only a successful result is copied into `out`.
 */
#include "platform/HostLookup.h"

#include <chrono>
#include <future>
#include <thread>

namespace platform::net::detail {

int LookUpHost(const std::string& host, Family family, Endpoint& out, const TWhileWaiting& whileWaiting,
               TLookUp lookUp) {
  if (LooseIPv4Text(host)) return kWSAHOST_NOT_FOUND;
  if (!whileWaiting) return lookUp(host, family, out);
  Endpoint found;
  std::promise<int> finished;
  std::future<int> result = finished.get_future();
  std::thread lookingUp([&] { finished.set_value(lookUp(host, family, found)); });
  // The thread uses this frame: it is waited for however the wait ends.
  struct TJoin {
    std::thread& thread;
    ~TJoin() { thread.join(); }
  } join{lookingUp};
  while (result.wait_for(std::chrono::milliseconds(kWaitSliceMs)) != std::future_status::ready) whileWaiting();
  const int error = result.get();
  // The thread writes into `found`, so `out` stays untouched on failure.
  if (error == 0) out = found;
  return error;
}

}  // namespace platform::net::detail
