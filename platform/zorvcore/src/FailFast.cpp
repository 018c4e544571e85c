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
  EndProcessBySignal(SIGABRT);
}

void EndProcessBySignal(int signal) {
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  ::sigaction(signal, &defaultAction, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // when even that was refused
}

}  // namespace zorvcore::debug
