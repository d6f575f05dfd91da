// A network of the test's own: the calling process moves into a new network
// namespace whose loopback interface is up and empty, so the servers a test
// starts can listen on the fixed ports the program under test uses (3306, 21)
// whatever else runs on the machine. Linux only; needs root.
#pragma once

#include <string>

namespace testing_support {

// Moves this process (and every process it starts later) into a new network
// namespace with loopback up. False, with the reason in `why`, when it cannot.
bool EnterPrivateNetwork(std::string& why);

}  // namespace testing_support
