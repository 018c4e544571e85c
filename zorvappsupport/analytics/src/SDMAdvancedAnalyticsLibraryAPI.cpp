/*
 * Keeps the process-wide factory, exit function, consent function and deletion notifiers in one
 * registry behind one lock. Setters swap a function in, getters copy it out, and the functions
 * themselves are called after the lock is released. InitRegistry installs a listener for the app
 * state; at the terminating state it runs OnTerminating, which runs the notifiers and the exit
 * function through NotifyDeleters and then empties the registry.
 */
#include "zorvappsupport/analytics/SDMAdvancedAnalyticsLibraryAPI.h"

#include <zorvcore/AppState.h>
#include <zorvcore/Guid.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/RecursiveMutex.h>
#include <zorvcore/SafeMessageListener.h>

#include <memory>
#include <utility>
#include <vector>

#include "SDMAssert.h"

namespace zorvappsupport::analytics {
namespace {

constexpr std::uint32_t kLockTimeoutMs = 60000;

using Listener = zorvcore::messaging::SafeMessageListener;

// The process-wide registry; built during static initialization, before any registrar runs.
struct Registry {
  zorvcore::threads::RecursiveMutex sRegistryMutex;
  SDMAdvancedAnalyticsLibraryAPI::FactoryFn sFactory;
  SDMAdvancedAnalyticsLibraryAPI::ExitFn sExitFn;
  SDMAdvancedAnalyticsLibraryAPI::ConsentStatusFn sConsentStatusFn;
  // Null until the first registration, and again once NotifyDeleters has taken the list.
  std::unique_ptr<std::vector<SDMAdvancedAnalyticsLibraryAPI::DeletionNotifierFn>> sDeletionNotifiers;
  std::unique_ptr<Listener> sTerminatingStateListener;
};

// The local static is built on the first call, so the registry can be used during static
// initialization whatever the order of the source files.
Registry& TheRegistry() {
  static Registry sRegistry;
  return sRegistry;
}

// Reads or writes one member under the registry lock.
template <typename Function>
auto WithRegistry(std::string_view label, Function&& function) {
  // The plain auto return type makes the result a value, so what a getter hands out is a copy that
  // stays valid after the lock is gone.
  auto& registry = TheRegistry();
  zorvcore::threads::Lock lock(registry.sRegistryMutex, label, kLockTimeoutMs);
  return function(registry);
}

// NotifyDeleters must come first: it reads the exit function from the registry, and clearing the
// members before it would leave nothing to call.
void OnTerminating() {
  SDMAdvancedAnalyticsLibraryAPI::NotifyDeleters();
  // The functions and the listener (this very handler) are released after the lock: their code may run.
  SDMAdvancedAnalyticsLibraryAPI::ExitFn exitFn;
  SDMAdvancedAnalyticsLibraryAPI::FactoryFn factory;
  SDMAdvancedAnalyticsLibraryAPI::ConsentStatusFn consent;
  std::unique_ptr<Listener> listener;
  WithRegistry("zorvappsupport::analytics::SDMAdvancedAnalyticsLibraryAPI::OnTerminating", [&](Registry& registry) {
    exitFn = std::move(registry.sExitFn);
    // A moved-from std::function has an unspecified value, so it is set to null explicitly; later
    // tests for an empty function depend on that. The moved-from unique_ptr below is null by
    // itself.
    registry.sExitFn = nullptr;
    factory = std::move(registry.sFactory);
    registry.sFactory = nullptr;
    consent = std::move(registry.sConsentStatusFn);
    registry.sConsentStatusFn = nullptr;
    listener = std::move(registry.sTerminatingStateListener);
  });
}

bool InitRegistry() {
  auto listener = std::make_unique<Listener>(zorvcore::appstatemanager::GetStationID(),
                                             [](zorvcore::appstatemanager::AppState state) {
                                               if (state == zorvcore::appstatemanager::kTerminating) OnTerminating();
                                             });
  // Declared outside the locked call, so a listener installed by an earlier run is destroyed after
  // the lock is released.
  std::unique_ptr<Listener> former;
  WithRegistry("zorvappsupport::analytics::SDMAdvancedAnalyticsLibraryAPI::InitRegistry", [&](Registry& registry) {
    former = std::exchange(registry.sTerminatingStateListener, std::move(listener));
  });
  return true;
}

// Forces the registry to be built before sRegistrar below, so it is also destroyed after it.
[[maybe_unused]] const Registry& sRegistryAtLoad = TheRegistry();

const zorvcore::config::InitializerRegistrar sRegistrar(
    "zorvappsupport::analytics::sdmadvancedanalyticslibraryapi", 4, &InitRegistry, [] {}, nullptr);

}  // namespace

SDMAdvancedAnalyticsLibraryAPI::~SDMAdvancedAnalyticsLibraryAPI() = default;

// The new function is stored in any case; replacing one that was set is then reported, even when
// the new one is null. The report and the release of the former function happen outside the lock.
void SDMAdvancedAnalyticsLibraryAPI::SetFactory(FactoryFn fn) {
  FactoryFn former;
  WithRegistry("zorvappsupport::analytics::SDMAdvancedAnalyticsLibraryAPI::SetFactory",
               [&](Registry& registry) { former = std::exchange(registry.sFactory, std::move(fn)); });
  if (former) SDM_ASSERT_FROM("zorvappsupport::analytics::SDMAdvancedAnalyticsLibraryAPI::SetFactory",
                              "sFactory == nullptr", "");
}

// Returns a copy, which is empty before SetFactory and after termination.
SDMAdvancedAnalyticsLibraryAPI::FactoryFn SDMAdvancedAnalyticsLibraryAPI::GetFactory() {
  return WithRegistry("zorvappsupport::analytics::SDMAdvancedAnalyticsLibraryAPI::GetFactory",
                      [](Registry& registry) { return registry.sFactory; });
}

// Follows the same rule as SetFactory: store first, then report if an exit function was already
// there.
void SDMAdvancedAnalyticsLibraryAPI::SetExit(ExitFn fn) {
  ExitFn former;
  WithRegistry("zorvappsupport::analytics::SDMAdvancedAnalyticsLibraryAPI::SetExit",
               [&](Registry& registry) { former = std::exchange(registry.sExitFn, std::move(fn)); });
  if (former) SDM_ASSERT_FROM("zorvappsupport::analytics::SDMAdvancedAnalyticsLibraryAPI::SetExit",
                              "sExitFn == nullptr", "");
}

SDMAdvancedAnalyticsLibraryAPI::ExitFn SDMAdvancedAnalyticsLibraryAPI::GetExit() {
  return WithRegistry("zorvappsupport::analytics::SDMAdvancedAnalyticsLibraryAPI::GetExit",
                      [](Registry& registry) { return registry.sExitFn; });
}

// Replacing the consent function is allowed without a report, unlike the factory and the exit
// function. The former one is kept until the lock is released, because destroying it may run
// foreign code.
void SDMAdvancedAnalyticsLibraryAPI::SetDesktopAppUsageConsentStatusFn(ConsentStatusFn fn) {
  ConsentStatusFn former;
  WithRegistry("zorvappsupport::analytics::SDMAdvancedAnalyticsLibraryAPI::SetDesktopAppUsageConsentStatusFn",
               [&](Registry& registry) { former = std::exchange(registry.sConsentStatusFn, std::move(fn)); });
}

SDMAdvancedAnalyticsLibraryAPI::DesktopAppUsageConsentStatus
SDMAdvancedAnalyticsLibraryAPI::GetDesktopAppUsageConsentStatus() {
  // The copy is called without the lock, so a slow consent function does not hold up other users
  // of the registry.
  const ConsentStatusFn consent =
      WithRegistry("zorvappsupport::analytics::SDMAdvancedAnalyticsLibraryAPI::GetDesktopAppUsageConsentStatus",
                   [](Registry& registry) { return registry.sConsentStatusFn; });
  return consent ? consent() : kNoConsentFunction;
}

std::string SDMAdvancedAnalyticsLibraryAPI::GetSessionID() {
  // Created at the first call and unchanged for the rest of the process. Initialization of a local
  // static is thread-safe, so threads racing on the first call get the same ID.
  static const std::string sSessionID =
      zorvcore::UTF8ToStd8String(zorvcore::utility::Guid::CreateUnique().AsUTF8String());
  return sSessionID;
}

void SDMAdvancedAnalyticsLibraryAPI::RegisterDeletionNotifier(DeletionNotifierFn fn) {
  WithRegistry("zorvappsupport::analytics::SDMAdvancedAnalyticsLibraryAPI::RegisterDeletionNotifier",
               [&](Registry& registry) {
                 // Also covers a registration made after NotifyDeleters took the list: it starts a
                 // new list, which waits for the next call.
                 if (!registry.sDeletionNotifiers) {
                   registry.sDeletionNotifiers = std::make_unique<std::vector<DeletionNotifierFn>>();
                 }
                 registry.sDeletionNotifiers->push_back(std::move(fn));
               });
}

void SDMAdvancedAnalyticsLibraryAPI::NotifyDeleters() {
  // Taking the whole list means a notifier runs at most once per registration, and one that
  // registers another does not disturb the loop below.
  const auto notifiers =
      WithRegistry("zorvappsupport::analytics::SDMAdvancedAnalyticsLibraryAPI::NotifyDeleters",
                   [](Registry& registry) { return std::move(registry.sDeletionNotifiers); });
  if (notifiers) {
    // Last registered, first called: after registering A, B and C the order is C, B, A.
    for (auto notifier = notifiers->rbegin(); notifier != notifiers->rend(); ++notifier) (*notifier)();
  }
  // Read after the notifiers ran: they may register or replace it.
  if (const ExitFn exitFn = GetExit()) exitFn();
}

}  // namespace zorvappsupport::analytics
