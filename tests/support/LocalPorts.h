#pragma once
// Ports on this machine for tests that need a connection to be refused.

namespace zorvtest {

// A loopback port on which nothing listens: bound for a moment and released again.
int FreePortWithoutListener();

}  // namespace zorvtest
