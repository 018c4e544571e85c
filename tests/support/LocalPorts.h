#pragma once
// Ports on this machine for tests that need a connection to be refused.

#include <string>

namespace zorvtest {

// A loopback port on which nothing listens: bound for a moment and released again.
int FreePortWithoutListener();

// "http://127.0.0.1:<port>/" of such a port.
std::string URLWithoutListener();

}  // namespace zorvtest
