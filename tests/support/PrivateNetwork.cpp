/*
 * Moves the process into a new network namespace, then raises its loopback interface by reading
 * the flags and writing them back with IFF_UP. Any failing step returns false with the reason in
 * `why`.
 */
#include "tests/support/PrivateNetwork.h"

#ifdef __linux__
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testing_support {

bool EnterPrivateNetwork(std::string& why) {
  if (::unshare(CLONE_NEWNET) != 0) {
    why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    return false;
  }
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  // The flags are read first so that setting IFF_UP keeps the other flags.
  bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  if (up) {
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    up = ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  }
  if (!up) why = std::string("bringing loopback up: ") + std::strerror(errno);
  if (s >= 0) ::close(s);
  return up;
}

}  // namespace testing_support
#endif
