/*
 * Keeps a list of callbacks and calls them on a serial executor for each posted notice.
 * PostPowerNotice queues a Deliver, which works through a snapshot of the list. One mutex guards
 * the list and is held briefly; the other is held for a whole delivery, so that unregistering can
 * wait for a running callback before it frees the entry.
 */
#include "zorvcore/PowerNotifications.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include <zorvcore/Assert.h>
#include <zorvcore/Executors.h>

namespace zorvcore::power {

struct PowerNotificationRegistration {
  SubscribeParameters parameters;
};

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<PowerNotificationRegistration*> registrations;
  // Held while callbacks run, so that a withdrawal can wait for a call in progress.
  std::mutex deliveryMutex;
  threads::AsyncExecutorRef executor;
};

Registry& GetRegistry() {
  static Registry* sRegistry = new Registry();  // outlives every static that may withdraw at exit
  return *sRegistry;
}

bool IsRegistered(Registry& registry, PowerNotificationRegistration* registration) {
  std::lock_guard<std::mutex> lock(registry.mutex);
  return std::find(registry.registrations.begin(), registry.registrations.end(), registration) !=
         registry.registrations.end();
}

void Deliver(std::uint32_t type) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> delivery(registry.deliveryMutex);
  std::vector<PowerNotificationRegistration*> snapshot;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    // Working on a copy with the list unlocked lets callbacks register and unregister. An entry
    // added meanwhile gets its first call with the next notice.
    snapshot = registry.registrations;
  }
  for (PowerNotificationRegistration* registration : snapshot) {
    // One withdrawn by an earlier callback of this notice is skipped (and may be gone).
    if (!IsRegistered(registry, registration)) continue;
    try {
      registration->parameters.callback(registration->parameters.context, type, nullptr);
    } catch (const std::exception& error) {
      ZORV_ASSERT_MSG(false, "Exception caught in a power notification callback: " << error.what());
    } catch (...) {
      ZORV_ASSERT_MSG(false, "Unknown exception caught in a power notification callback");
    }
  }
}

}  // namespace

PowerNotificationHandle RegisterSuspendResumeNotification(const SubscribeParameters* parameters, std::uint32_t flags) {
  if (!parameters || !parameters->callback || flags != kDeviceNotifyCallback) return nullptr;
  auto registration = std::make_unique<PowerNotificationRegistration>();
  registration->parameters = *parameters;
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  if (!registry.executor) registry.executor = threads::CreateSerialExecutor();
  // The unique_ptr still owns the entry here, so it is freed if push_back throws.
  registry.registrations.push_back(registration.get());
  return registration.release();
}

bool UnregisterSuspendResumeNotification(PowerNotificationHandle handle) {
  if (!handle) return false;
  Registry& registry = GetRegistry();
  {
    // This lock must end before deliveryMutex is taken: Deliver takes them in the opposite order,
    // and holding both here could deadlock.
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto found = std::find(registry.registrations.begin(), registry.registrations.end(), handle);
    if (found == registry.registrations.end()) return false;
    registry.registrations.erase(found);
  }
  // Wait for a call in progress, unless this is that call.
  std::unique_lock<std::mutex> delivery(registry.deliveryMutex, std::defer_lock);
  // On the executor's own thread Deliver already holds deliveryMutex further up the stack, and
  // locking it again would hang.
  if (!registry.executor || !registry.executor->RunsTasksOnCurrentThread()) delivery.lock();
  delete handle;
  return true;
}

bool PostPowerNotice(std::uint32_t type) {
  Registry& registry = GetRegistry();
  threads::AsyncExecutorRef executor;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (registry.registrations.empty()) return false;
    // Not null here: the first registration creates the executor before it enters the list, and it
    // is never reset.
    executor = registry.executor;
  }
  return threads::CallAsync(executor, [type] { Deliver(type); });
}

}  // namespace zorvcore::power
