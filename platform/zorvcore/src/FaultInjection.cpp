// Fault injection of result codes: turns successes into failures on request of a test or the debug switch.
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Errors.h>

#include <atomic>
#include <mutex>

namespace zorvcore {
namespace {

constexpr const char* kFaultInjectionSwitch = "zorvcore.FaultInjection";

struct FaultPlan {
  bool active = false;
  std::uint32_t passesLeft = 0;
  std::uint32_t failuresLeft = 0;
};

std::mutex sPlanMutex;
FaultPlan sPlan;
std::atomic<bool> sPlanActive{false};  // lets the common path skip the lock
std::atomic<std::uint64_t> sInjectedCount{0};

// The debug switch, read again only when the database has changed.
bool SwitchIsOn() {
  static std::atomic<std::uint64_t> sSeenChange{UINT64_MAX};
  static std::atomic<bool> sOn{false};
  auto& database = debug::DebugDatabase::Instance();
  const std::uint64_t change = database.ChangeCount();
  if (sSeenChange.load(std::memory_order_acquire) != change) {
    sOn.store(database.GetSwitch(kFaultInjectionSwitch), std::memory_order_relaxed);
    sSeenChange.store(change, std::memory_order_release);
  }
  return sOn.load(std::memory_order_relaxed);
}

// Whether the plan turns this success into a failure; consumes one step of it.
bool PlanInjectsFault() {
  if (!sPlanActive.load(std::memory_order_acquire)) return false;
  std::lock_guard lock(sPlanMutex);
  if (!sPlan.active) return false;
  if (sPlan.passesLeft > 0) {
    --sPlan.passesLeft;
    return false;
  }
  if (sPlan.failuresLeft == 0) return false;
  if (sPlan.failuresLeft != UINT32_MAX) --sPlan.failuresLeft;
  return true;
}

}  // namespace

bool ResultSucceededWithFaultInjection(Result result) {
  if (ResultFailed(result)) return false;
  if (PlanInjectsFault() || SwitchIsOn()) {
    sInjectedCount.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  return true;
}

void SetResultFaultInjection(std::uint32_t passCount, std::uint32_t failCount) {
  std::lock_guard lock(sPlanMutex);
  sPlan = FaultPlan{true, passCount, failCount};
  sPlanActive.store(true, std::memory_order_release);
}

void ClearResultFaultInjection() {
  std::lock_guard lock(sPlanMutex);
  sPlan = FaultPlan{};
  sPlanActive.store(false, std::memory_order_release);
}

std::uint64_t InjectedResultFaultCount() { return sInjectedCount.load(std::memory_order_relaxed); }

}  // namespace zorvcore
