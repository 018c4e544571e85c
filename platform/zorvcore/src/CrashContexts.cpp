// Per-thread crash contexts, the debug information they add, and the crash attribution function.
#include <zorvcore/CrashHandler.h>

#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <zorvcore/Clock.h>
#include <zorvcore/DebugReport.h>
#include <zorvcore/ThreadName.h>

namespace zorvcore::debug {
namespace {

using ContextStack = std::vector<detail::CrashContextFunction>;

// The stack is made on a thread's first push and owned by that thread; the crash handler reaches it through
// the initial-exec pointer, which reading never allocates.
thread_local std::unique_ptr<ContextStack> tContextOwner;
__attribute__((tls_model("initial-exec"))) thread_local ContextStack* tContexts = nullptr;

}  // namespace

void AddDebugInformation(utility::Dictionary& dictionary) {
  dictionary.Set("debug.processID", static_cast<std::uint64_t>(::getpid()));
  dictionary.Set(kDebugThreadID, static_cast<std::uint64_t>(threads::GetCurrentThreadID()));
  dictionary.Set("debug.threadName", threads::GetCurrentThreadName());
  dictionary.Set(kDebugModule, std::string_view(program_invocation_short_name));
  dictionary.Set(kDebugTimestamp, utility::GetSystemTimeTicks());
}

namespace detail {

void PushCrashContextForCurrentThread(CrashContextFunction function) {
  if (tContexts == nullptr) {
    tContextOwner = std::make_unique<ContextStack>();
    tContexts = tContextOwner.get();
  }
  tContexts->push_back(std::move(function));
}

void PopCrashContextForCurrentThread() {
  if (tContexts != nullptr && !tContexts->empty()) tContexts->pop_back();
}

std::size_t CrashContextDepthForCurrentThread() { return tContexts == nullptr ? 0 : tContexts->size(); }

void VisitCrashContextsForCurrentThread(const std::function<void(const utility::Dictionary&)>& visit) {
  if (tContexts == nullptr) return;
  for (auto context = tContexts->rbegin(); context != tContexts->rend(); ++context) {
    utility::Dictionary dictionary;
    if (*context) (*context)(dictionary);
    visit(dictionary);
  }
}

}  // namespace detail
}  // namespace zorvcore::debug

namespace zorvcore::config {
namespace {
std::atomic<const std::function<void()>*> sAttribution{nullptr};
}  // namespace

void InstallCrashAttributionFunction(std::function<void()> function) {
  // Every function ever installed stays here, never destroyed: a crash may be running a replaced one.
  static std::mutex sMutex;
  static auto* const sInstalled = new std::vector<std::unique_ptr<const std::function<void()>>>();
  const std::lock_guard lock(sMutex);
  const std::function<void()>* installed = nullptr;
  if (function) {
    sInstalled->push_back(std::make_unique<const std::function<void()>>(std::move(function)));
    installed = sInstalled->back().get();
  }
  sAttribution.store(installed, std::memory_order_release);
}

bool CallCrashAttributionFunction() {
  const auto* function = sAttribution.load(std::memory_order_acquire);
  if (function == nullptr) return false;
  (*function)();
  return true;
}

}  // namespace zorvcore::config
