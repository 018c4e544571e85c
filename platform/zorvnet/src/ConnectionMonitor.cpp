/*
 * Answers on request whether this machine has a network, from a replaceable source or else a scan
 * of the interfaces, and reports the state as unknown while no start is outstanding.
 */
#include "zorvnet/ConnectionMonitor.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <mutex>

namespace zorvnet {
namespace {

struct MonitorState {
  std::mutex mMutex;
  int mStarts = 0;
  ConnectionMonitor::StateSource mSource;
};

MonitorState& State() {
  static MonitorState sState;
  return sState;
}

NetworkState ReadSystemState() {
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) != 0) return kNetworkStateUnknown;
  NetworkState state = kNetworkStateUnavailable;
  for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    const int family = entry->ifa_addr->sa_family;
    const bool up = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0;
    // Loopback reaches only this machine, so a host with no other interface up counts as
    // unavailable.
    if (up && (entry->ifa_flags & IFF_LOOPBACK) == 0 && (family == AF_INET || family == AF_INET6)) {
      state = kNetworkStateAvailable;
      break;
    }
  }
  ::freeifaddrs(interfaces);
  return state;
}

}  // namespace

void ConnectionMonitor::Start() {
  std::lock_guard lock(State().mMutex);
  ++State().mStarts;
}

void ConnectionMonitor::Stop() {
  std::lock_guard lock(State().mMutex);
  // A surplus Stop is ignored, so it cannot cancel out a later Start.
  if (State().mStarts > 0) --State().mStarts;
}

bool ConnectionMonitor::IsStarted() {
  std::lock_guard lock(State().mMutex);
  return State().mStarts > 0;
}

NetworkState ConnectionMonitor::GetNetworkState() {
  StateSource source;
  {
    // The source is copied here and called after the lock is let go, so a slow one does not hold
    // up Start or Stop, and one that calls the monitor does not deadlock.
    std::lock_guard lock(State().mMutex);
    if (State().mStarts == 0) return kNetworkStateUnknown;
    source = State().mSource;
  }
  return source ? source() : ReadSystemState();
}

void ConnectionMonitor::SetNetworkStateSource(StateSource source) {
  std::lock_guard lock(State().mMutex);
  State().mSource = std::move(source);
}

}  // namespace zorvnet
