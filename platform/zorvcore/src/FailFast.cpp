#include "zorvcore/FailFast.h"

#include <signal.h>
#include <unistd.h>

namespace zorvcore::debug {

void FailFast(std::uint32_t code) {
  // Composed by hand: nothing here may allocate or take a lock.
  char line[] = "fail-fast: code 0x00000000\n";
  constexpr char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) line[25 - i] = kDigits[(code >> (4 * i)) & 0xF];
  (void)!::write(STDERR_FILENO, line, sizeof(line) - 1);
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  ::sigaction(SIGABRT, &defaultAction, nullptr);
  sigset_t abortOnly;
  sigemptyset(&abortOnly);
  sigaddset(&abortOnly, SIGABRT);
  ::pthread_sigmask(SIG_UNBLOCK, &abortOnly, nullptr);
  ::raise(SIGABRT);
  ::_exit(128 + SIGABRT);  // when even that was refused
}

}  // namespace zorvcore::debug
