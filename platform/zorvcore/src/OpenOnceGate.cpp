/*
 * Lets only the first Open call through to the gate; later ones return false.
 */
#include <zorvcore/Gate.h>

namespace zorvcore::threads {

OpenOnceGate::OpenOnceGate(bool open) : mOpened(open), mGate(open) {}

bool OpenOnceGate::Open() {
  {
    std::lock_guard lock(mMutex);
    if (mOpened) return false;
    mOpened = true;
  }
  mGate.Open();
  return true;
}

}  // namespace zorvcore::threads
