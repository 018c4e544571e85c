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

// The debug switch, read again only when the database has changed. The answer and the change count it
// belongs to share one word, (count + 1) << 1 | answer, so they always match.
bool SwitchIsOn() {
  static std::atomic<std::uint64_t> sCached{0};
  auto& database = debug::DebugDatabase::Instance();
  const std::uint64_t tag = (database.ChangeCount() + 1) << 1;
  const std::uint64_t cached = sCached.load(std::memory_order_acquire);
  if ((cached & ~std::uint64_t{1}) == tag) return (cached & 1) != 0;
  const bool on = database.GetSwitch(kFaultInjectionSwitch);
  sCached.store(tag | (on ? 1 : 0), std::memory_order_release);
  return on;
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
