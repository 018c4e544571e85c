#pragma once
// ConnectionMonitor: whether this machine has a network. Start and Stop are counted (every Start needs its
// Stop); while no one has started it the state is kNetworkStateUnknown. The state comes from the system (an
// interface other than loopback that is up and has an address) unless a test replaced the source.

#include <cstdint>
#include <functional>

namespace zorvnet {

enum NetworkState : std::int32_t {
  kNetworkStateUnknown = 0,
  kNetworkStateAvailable = 1,
  kNetworkStateUnavailable = 2,
};

class ConnectionMonitor {
 public:
  static void Start();
  static void Stop();
  static bool IsStarted();
  static NetworkState GetNetworkState();

  // Replaces the system as the source of the state; an empty function restores it.
  using StateSource = std::function<NetworkState()>;
  static void SetNetworkStateSource(StateSource source);
};

}  // namespace zorvnet
