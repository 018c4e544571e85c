/*
 * Runs named initializers in the order of their prerequisites and shuts them down in reverse.
 * Registrars add themselves to the one InitializerRuntime on construction; Run then sorts them
 * into a plan, calls the registration hooks, then the init hooks, and puts off those that must
 * wait for the application to be running. Records keyed by name keep the outcome, which waiters,
 * listeners and blocked threads learn through Finish. One mutex guards the shared state, and
 * mRunning admits one run or shut-down at a time; hooks and callbacks are called without the
 * mutex, so they may call back in.
 */
#include <zorvcore/InitializerRegistrar.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <utility>

#include <zorvcore/AppState.h>
#include <zorvcore/Assert.h>
#include <zorvcore/Errors.h>

namespace zorvcore::config {
namespace {

// These two names can be passed to WaitUntilDone like the name of an initializer; they are done
// once the phase of a run they stand for has ended.
const char* const kStepRegistration = "Registration";
const char* const kStepInitialization = "Initialization";

// A record goes from kWaiting to kRegistered, perhaps by way of kDeferred, to kSucceeded or
// kFailed; a success later becomes kShutDown. The last three count as done.
enum class Phase { kWaiting, kRegistered, kDeferred, kSucceeded, kFailed, kShutDown };

struct Waiter {
  std::function<void()> onCompleted;
  std::function<void(std::exception_ptr)> onFailed;
};

// What is known of one name; outlives its registrar.
struct Record {
  Phase phase = Phase::kWaiting;
  // Set for kFailed and also for kShutDown, so those who ask after the shut-down get an error too.
  std::exception_ptr error;
  InitializerRegistrar::ShutdownHook shutdown;  // kept from the success until the shut-down
  // Callbacks stored before the outcome was known; Finish takes them out and calls them.
  std::vector<Waiter> waiters;
};

// One registrar of a run, with copies of what the run calls.
struct PlanItem {
  InitializerRegistrar* registrar;
  std::string name;
  std::uint32_t contextFlags;
  std::vector<Prerequisite> prerequisites;
  InitializerRegistrar::InitHook init;
  InitializerRegistrar::ShutdownHook shutdown;
  InitializerRegistrar::RegistrationHook registration;
};

// libstdc++'s std::regex matcher recurses per character: a long name could overflow the stack. ".*" matches
// every name without it; other patterns see names up to kLongestMatchedName bytes only.
constexpr std::size_t kLongestMatchedName = 512;

struct NotificationEntry {
  bool matchesAll = false;
  std::regex pattern;
  InitializerNotification listener;

  // regex_match must cover the whole name: the pattern "Net" does not match "Network".
  bool Matches(const std::string& name) const {
    return matchesAll || (name.size() <= kLongestMatchedName && std::regex_match(name, pattern));
  }
};

std::exception_ptr MakeError(const std::string& message) {
  return std::make_exception_ptr(zorv_exception(message));
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// Runs a hook of a registrar; an exception it raises becomes the returned error.
template <typename Hook>
std::exception_ptr CallHook(const Hook& hook, bool* succeeded = nullptr) {
  try {
    const bool result = [&hook] {
      // Picks the branch by the hook's return type, since a void hook has no result to return.
      if constexpr (std::is_same_v<decltype(hook()), bool>) {
        return hook ? hook() : true;
      } else {
        if (hook) hook();
        return true;
      }
    }();
    if (succeeded) *succeeded = result;
    return nullptr;
  } catch (...) {
    if (succeeded) *succeeded = false;
    return std::current_exception();
  }
}

std::string Describe(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& exception) {
    return exception.what();
  } catch (...) {
  }
  return "unknown error";
}

class InitializerRuntime {
 public:
  static InitializerRuntime& Instance() {
    static auto* sRuntime = new InitializerRuntime();  // never destroyed: registrars leave it while unloading
    return *sRuntime;
  }

  void Add(InitializerRegistrar* registrar) {
    std::lock_guard<std::mutex> lock(mMutex);
    // While another registrar of this name is still registered the record stays as it is;
    // MakePlanLocked reports the duplicate.
    const bool nameLive = std::any_of(mRegistrars.begin(), mRegistrars.end(), [registrar](auto* other) {
      return other->GetName() == registrar->GetName();
    });
    // The record may exist already, created by a waiter that asked before the registrar was built;
    // its waiters are kept.
    auto& record = mRecords[registrar->GetName()];
    // A registrar that comes back (its library loaded again) initializes again.
    if (!nameLive && record.phase != Phase::kWaiting) {
      record.phase = Phase::kWaiting;
      record.error = nullptr;
      record.shutdown = nullptr;
    }
    mRegistrars.push_back(registrar);
  }

  void Remove(InitializerRegistrar* registrar) {
    InitializerRegistrar::ShutdownHook unusable;  // its code may go away with the registrar: released unlocked
    std::lock_guard<std::mutex> lock(mMutex);
    mRegistrars.erase(std::remove(mRegistrars.begin(), mRegistrars.end(), registrar), mRegistrars.end());
    const auto found = mRecords.find(registrar->GetName());
    // The phase and error stay, so prerequisites on this name are still judged by its outcome.
    // Shutdown finds an empty hook, which CallHook passes over.
    if (found != mRecords.end()) unusable = std::move(found->second.shutdown);
  }

  std::vector<std::string> Run() {
    std::vector<PlanItem> plan;
    bool busy = false;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      busy = mRunning;
      if (!busy) {
        // An exception leaves mRunning unset, so a later run is not refused.
        plan = MakePlanLocked();  // raises on an ordering error, before anything runs
        mRunning = true;
        mRunner = std::this_thread::get_id();
      }
    }
    ZORV_ASSERT_MSG(!busy, "RunInitializers: an initialization or shut-down is running already");
    if (busy) return {};
    std::vector<std::string> initialized;
    try {
      // Registration hooks run for the whole plan before the first init hook starts.
      RunRegistrationHooks(plan);
      initialized = RunInitHooks(plan, appstatemanager::HasReachedAppStateAlready(appstatemanager::kAppRunning));
    } catch (...) {
      // The run is ended before the exception goes on; otherwise mRunning would refuse later runs
      // and the shut-down, and waiters on the step would not wake.
      EndRun(kStepInitialization);
      throw;
    }
    EndRun(kStepInitialization);
    // Comes after EndRun, because RunDeferred gives up while mRunning is set.
    ScheduleDeferred();
    return initialized;
  }

  void Shutdown() {
    std::vector<std::pair<std::string, InitializerRegistrar::ShutdownHook>> hooks;
    std::vector<std::string> abandoned;
    bool busy = false;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      busy = mRunning;
      if (!busy) {
        mRunning = true;
        mRunner = std::this_thread::get_id();
        // Reverse order of success: if A, B and C succeeded in turn, the hooks run C, B, A, so an
        // initializer goes down before the prerequisites it was built on.
        for (auto name = mCompletionOrder.rbegin(); name != mCompletionOrder.rend(); ++name) {
          hooks.emplace_back(*name, std::move(mRecords[*name].shutdown));
        }
        mCompletionOrder.clear();
        // Deferred items whose turn never came are failed below, so that their waiters are called
        // rather than left hanging.
        for (auto& item : mDeferred) abandoned.push_back(item.name);
        mDeferred.clear();
      }
    }
    ZORV_ASSERT_MSG(!busy, "RunShutdown: an initialization or shut-down is running already");
    if (busy) return;
    for (const auto& name : abandoned) {
      Finish(name, Phase::kFailed, kInitializerFailed,
             MakeError("Initializer " + Quoted(name) + " never ran: the application did not reach "
                       "\"app-running-state\" before the shut-down"));
    }
    for (const auto& [name, hook] : hooks) {
      Notify(name, kInitializerShuttingDown);
      if (const auto error = CallHook(hook)) {
        ZORV_ASSERT_MSG(false, "The shut-down hook of " << Quoted(name) << " raised: " << Describe(error));
      }
      Finish(name, Phase::kShutDown, kInitializerShutDown,
             MakeError("Initializer " + Quoted(name) + " has shut down"));
    }
    EndRun(nullptr);
  }

  // Returns true when the outcome was known and the matching callback has been called on this
  // thread, false when both callbacks were stored for Finish. A shut-down initializer reports to
  // onFailed.
  bool WhenCompleted(const std::string& name, std::function<void()> onCompleted,
                     std::function<void(std::exception_ptr)> onFailed) {
    std::exception_ptr error;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      // Creates a waiting record for an unknown name, so callers can wait for an initializer whose
      // registrar does not exist yet.
      auto& record = mRecords[name];
      switch (record.phase) {
        case Phase::kSucceeded:
          break;
        case Phase::kFailed:
        case Phase::kShutDown:
          error = record.error;
          break;
        default:
          record.waiters.push_back({std::move(onCompleted), std::move(onFailed)});
          return false;
      }
    }
    // The callback runs after the lock is released, so it may use the runtime itself.
    if (!error) {
      if (onCompleted) onCompleted();
    } else if (onFailed) {
      onFailed(error);
    }
    return true;
  }

  bool IsCompleted(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mRecords.find(name);
    return found != mRecords.end() && found->second.phase == Phase::kSucceeded;
  }

  std::uint64_t AddNotification(bool matchesAll, std::regex pattern, InitializerNotification listener) {
    std::lock_guard<std::mutex> lock(mMutex);
    // Ids start at 1, which leaves 0 free to mean that nothing was registered.
    const auto id = ++mLastNotification;
    mNotifications[id] =
        std::make_shared<NotificationEntry>(NotificationEntry{matchesAll, std::move(pattern), std::move(listener)});
    return id;
  }

  void RemoveNotification(std::uint64_t id) {
    std::shared_ptr<NotificationEntry> removed;  // released after the lock
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mNotifications.find(id);
    if (found == mNotifications.end()) return;
    removed = std::move(found->second);
    mNotifications.erase(found);
  }

  bool Wait(const std::vector<std::string>& names, std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mMutex);
    // Each name may be an initializer or a step; an empty list is done at once.
    const auto allDone = [this, &names] {
      return std::all_of(names.begin(), names.end(), [this](const std::string& name) { return IsDoneLocked(name); });
    };
    if (allDone()) return true;
    // This thread is the one running the hooks, so what it waits for could not finish while it
    // blocks here. The lock is released before the assertion.
    if (mRunning && mRunner == std::this_thread::get_id()) {
      lock.unlock();
      ZORV_ASSERT_MSG(false, "WaitUntilDone: called from an initializer hook for something not done yet");
      return false;
    }
    // The largest value means no time limit; other values are milliseconds, and false tells that
    // the time ran out.
    if (timeoutMs == UINT32_MAX) {
      mDone.wait(lock, allDone);
      return true;
    }
    return mDone.wait_for(lock, std::chrono::milliseconds(timeoutMs), allDone);
  }

  void Reset() {
    std::lock_guard<std::mutex> lock(mMutex);
    // Stored waiters are dropped uncalled. Registrars and notifications stay, so the next run
    // initializes the same registrars again.
    for (auto& [name, record] : mRecords) record = Record{};
    mCompletionOrder.clear();
    mSteps.clear();
    mDeferred.clear();
  }

 private:
  // The registrars not run yet, ordered after their prerequisites. Raises on an ordering error.
  std::vector<PlanItem> MakePlanLocked() {
    std::map<std::string, InitializerRegistrar*> byName;
    std::vector<std::string> errors;
    // emplace keeps the first registrar of a name and refuses the second, which is how a duplicate
    // shows.
    for (auto* registrar : mRegistrars) {
      if (!byName.emplace(registrar->GetName(), registrar).second) {
        errors.push_back("two initializers are named " + Quoted(registrar->GetName()));
      }
    }
    for (auto* registrar : mRegistrars) {
      for (const auto& prerequisite : registrar->GetPrerequisites()) {
        // A required prerequisite must be registered or done already, for instance by a registrar
        // that has since been unloaded. Other kinds may be missing.
        if (prerequisite.kind == kPrerequisiteRequired && !byName.count(prerequisite.name) &&
            !IsDoneLocked(prerequisite.name)) {
          errors.push_back("initializer " + Quoted(registrar->GetName()) + " requires " +
                           Quoted(prerequisite.name) + ", which is not registered");
        }
      }
    }

    std::vector<InitializerRegistrar*> order;
    std::map<const InitializerRegistrar*, int> marks;  // 1 visiting, 2 done
    std::vector<const InitializerRegistrar*> path;
    // Depth-first: a registrar enters `order` after the prerequisites it names. If C names A and
    // the registrars were built as C, A, B, the order is A, C, B.
    std::function<void(InitializerRegistrar*)> visit = [&](InitializerRegistrar* registrar) {
      int& mark = marks[registrar];
      if (mark == 2) return;
      // Reached again while still being visited, so the path from its first place up to here is a
      // cycle, reported for example as "A" -> "B" -> "A".
      if (mark == 1) {
        std::string cycle;
        for (auto at = std::find(path.begin(), path.end(), registrar); at != path.end(); ++at) {
          cycle += Quoted((*at)->GetName()) + " -> ";
        }
        errors.push_back("initializer prerequisites form a cycle: " + cycle + Quoted(registrar->GetName()));
        return;
      }
      mark = 1;
      path.push_back(registrar);
      for (const auto& prerequisite : registrar->GetPrerequisites()) {
        const auto found = byName.find(prerequisite.name);
        if (found != byName.end()) visit(found->second);
      }
      path.pop_back();
      marks[registrar] = 2;
      order.push_back(registrar);
    };
    for (auto* registrar : mRegistrars) {
      // Sorting starts just when the names and required prerequisites are in order, and no further
      // registrar is taken up after the first cycle.
      if (errors.empty()) visit(registrar);
    }
    if (!errors.empty()) {
      std::string message = "Cannot run the initializers: ";
      for (std::size_t index = 0; index < errors.size(); ++index) message += (index ? "; " : "") + errors[index];
      throw zorv_exception(message);
    }

    std::vector<PlanItem> plan;
    for (auto* registrar : order) {
      // Registrars handled by an earlier run are left out, so calling Run again takes in those
      // added or brought back since. They took part in the sort all the same, to keep the order
      // right across them.
      if (mRecords[registrar->GetName()].phase != Phase::kWaiting) continue;
      // Name, flags, prerequisites and hooks are copied while the lock is held, because the run
      // reads them without it.
      plan.push_back({registrar, registrar->GetName(), registrar->GetContextFlags(), registrar->GetPrerequisites(),
                      registrar->GetInitHook(), registrar->GetShutdownHook(), registrar->GetRegistrationHook()});
    }
    return plan;
  }

  void RunRegistrationHooks(const std::vector<PlanItem>& plan) {
    for (const auto& item : plan) {
      if (const auto error = CallHook(item.registration)) {
        ZORV_ASSERT_MSG(false, "The registration hook of " << Quoted(item.name) << " raised: " << Describe(error));
      }
      {
        std::lock_guard<std::mutex> lock(mMutex);
        mRecords[item.name].phase = Phase::kRegistered;
      }
      Notify(item.name, kInitializerRegistered);
    }
    MarkStepDone(kStepRegistration);
  }

  // Runs the init hooks of `items` in order; those that must wait go to the deferred list.
  std::vector<std::string> RunInitHooks(std::vector<PlanItem> items, bool appRunning) {
    std::vector<std::string> initialized;
    for (auto& item : items) {
      std::string failedPrerequisite;
      // The flag counts only until the application runs; RunDeferred passes true, so it does not
      // put an item off again.
      bool waits = !appRunning && (item.contextFlags & kInitializerDeferredUntilAppRunning);
      {
        std::lock_guard<std::mutex> lock(mMutex);
        for (const auto& prerequisite : item.prerequisites) {
          const auto found = mRecords.find(prerequisite.name);
          // Nothing is known of this name, so there is nothing to wait for.
          if (prerequisite.name.empty() || found == mRecords.end()) continue;
          const Phase phase = found->second.phase;
          if (phase == Phase::kFailed || phase == Phase::kShutDown) {
            // The first failed prerequisite is kept for the message. A failure outweighs waiting:
            // the item is skipped now instead of being deferred.
            if (failedPrerequisite.empty()) failedPrerequisite = prerequisite.name;
          } else if (phase != Phase::kSucceeded &&
                     (prerequisite.kind == kPrerequisiteRequired || phase != Phase::kWaiting)) {
            waits = true;
          }
        }
        if (failedPrerequisite.empty() && waits) {
          mRecords[item.name].phase = Phase::kDeferred;
          mDeferred.push_back(item);
        }
      }
      if (!failedPrerequisite.empty()) {
        Finish(item.name, Phase::kFailed, static_cast<EInitializerStatusFlags>(kInitializerFailed | kInitializerSkipped),
               MakeError("Initializer " + Quoted(item.name) + " was skipped: its prerequisite " +
                         Quoted(failedPrerequisite) + " failed"));
        continue;
      }
      if (waits) {
        Notify(item.name, kInitializerDeferred);
        continue;
      }
      Notify(item.name, kInitializerStarting);
      bool succeeded = false;
      std::exception_ptr error = CallHook(item.init, &succeeded);
      if (succeeded) {
        {
          // Stored before Finish announces the success. Initializers that failed never get here,
          // so their shut-down hooks are not called.
          std::lock_guard<std::mutex> lock(mMutex);
          mRecords[item.name].shutdown = item.shutdown;
          mCompletionOrder.push_back(item.name);
        }
        Finish(item.name, Phase::kSucceeded, kInitializerSucceeded, nullptr);
        initialized.push_back(item.name);
        continue;
      }
      // The hook returned false without raising, so there is no exception to pass on yet.
      if (!error) error = MakeError("Initializer " + Quoted(item.name) + " failed");
      ZORV_ASSERT_MSG(false, "Initializer " << Quoted(item.name) << " failed: " << Describe(error));
      // Waiters and listeners learn of the failure before a possible throw below ends the run.
      Finish(item.name, Phase::kFailed, kInitializerFailed, error);
      // Ends the run for the items that follow; a registrar that can be skipped lets the loop go
      // on, and those depending on it are skipped by the check above.
      if (!item.registrar->CanBeSkipped()) {
        throw zorv_exception("Initializer " + Quoted(item.name) + " failed and cannot be skipped: " + Describe(error));
      }
    }
    return initialized;
  }

  // Hands the deferred registrars to the app-state manager, which runs them once the application runs.
  void ScheduleDeferred() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      // At most one callback is outstanding; items deferred meanwhile join the list it will take.
      if (mDeferred.empty() || mDeferredScheduled) return;
      mDeferredScheduled = true;
    }
    // Capturing `this` holds because the runtime is never destroyed.
    appstatemanager::CallAfterAppState(appstatemanager::kAppRunning, [this] { RunDeferred(); });
  }

  void RunDeferred() {
    std::vector<PlanItem> items;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      // Cleared even when this call does nothing, so that a later Run can schedule a new callback.
      mDeferredScheduled = false;
      if (mRunning || mDeferred.empty()) return;
      // Emptied in one step under the lock, so a shut-down cannot also count these items as
      // abandoned.
      items.swap(mDeferred);
      mRunning = true;
      mRunner = std::this_thread::get_id();
    }
    try {
      RunInitHooks(std::move(items), true);
    } catch (...) {
      EndRun(nullptr);
      throw;
    }
    EndRun(nullptr);
  }

  // Records the outcome, tells the listeners and calls the waiters, outside the lock.
  void Finish(const std::string& name, Phase phase, EInitializerStatusFlags status, std::exception_ptr error) {
    // The outcome is stored and the waiters are taken under one lock, the same that WhenCompleted
    // stores them under, so a waiter is neither missed nor called twice. Blocked threads are woken
    // first, then the listeners are told, then the waiters called.
    std::vector<Waiter> waiters;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      auto& record = mRecords[name];
      record.phase = phase;
      record.error = error;
      waiters.swap(record.waiters);
    }
    mDone.notify_all();
    Notify(name, status);
    for (const auto& waiter : waiters) {
      if (!error) {
        if (waiter.onCompleted) waiter.onCompleted();
      } else if (waiter.onFailed) {
        waiter.onFailed(error);
      }
    }
  }

  void Notify(const std::string& name, EInitializerStatusFlags status) {
    std::vector<std::shared_ptr<NotificationEntry>> entries;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      // The shared pointers keep entries alive during the calls, so a listener may unregister
      // itself or others. An entry removed meanwhile can still receive this one notification.
      for (const auto& [id, entry] : mNotifications) entries.push_back(entry);
    }
    for (const auto& entry : entries) {
      if (entry->Matches(name)) entry->listener(name, status);
    }
  }

  void MarkStepDone(const char* step) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mSteps.insert(step);
    }
    mDone.notify_all();
  }

  // Passing null ends the run without marking a step, as the shut-down and the deferred run do.
  void EndRun(const char* step) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mRunning = false;
      if (step) mSteps.insert(step);
    }
    mDone.notify_all();
  }

  // Done does not mean succeeded: a failed or shut-down initializer also ends the wait, and
  // IsCompleted tells the difference. Needs mMutex held.
  bool IsDoneLocked(const std::string& name) const {
    if (mSteps.count(name)) return true;
    const auto found = mRecords.find(name);
    if (found == mRecords.end()) return false;
    const Phase phase = found->second.phase;
    return phase == Phase::kSucceeded || phase == Phase::kFailed || phase == Phase::kShutDown;
  }

  mutable std::mutex mMutex;
  std::condition_variable mDone;
  std::vector<InitializerRegistrar*> mRegistrars;  // in order of construction
  // Keyed by name and kept when the registrar goes; also holds names that were merely waited for.
  std::map<std::string, Record> mRecords;
  std::vector<std::string> mCompletionOrder;  // succeeded and not shut down, in order of success
  std::set<std::string> mSteps;
  std::vector<PlanItem> mDeferred;
  bool mDeferredScheduled = false;
  bool mRunning = false;
  // Meaningful only while mRunning is true; tells Wait when it is called from a hook.
  std::thread::id mRunner;
  std::map<std::uint64_t, std::shared_ptr<NotificationEntry>> mNotifications;
  std::uint64_t mLastNotification = 0;
};

}  // namespace

InitializerRegistrar::InitializerRegistrar(const char* name, std::uint32_t contextFlags, InitHook init,
                                           ShutdownHook shutdown, RegistrationHook registration,
                                           std::vector<Prerequisite> prerequisites)
    : mName(name ? name : ""),
      mContextFlags(contextFlags),
      mInit(std::move(init)),
      mShutdown(std::move(shutdown)),
      mRegistration(std::move(registration)) {
  ZORV_ASSERT_MSG(prerequisites.size() <= kMaxPrerequisites,
                  "Initializer " << Quoted(mName) << " names " << prerequisites.size() << " prerequisites, at most "
                                 << kMaxPrerequisites << " count");
  // Cut before the empty names are dropped, so empty entries count towards the limit.
  if (prerequisites.size() > kMaxPrerequisites) prerequisites.resize(kMaxPrerequisites);
  for (auto& prerequisite : prerequisites) {
    if (!prerequisite.name.empty()) mPrerequisites.push_back(std::move(prerequisite));
  }
  // Last, because Add reads the name and makes this object visible to runs on other threads.
  InitializerRuntime::Instance().Add(this);
}

InitializerRegistrar::~InitializerRegistrar() { InitializerRuntime::Instance().Remove(this); }

// Joins the names of the set flags in table order: a skipped initializer gives "failed|skipped",
// and no known flag gives "none".
std::string Convert(EInitializerStatusFlags flags) {
  static const std::pair<EInitializerStatusFlags, const char*> kNames[] = {
      {kInitializerRegistered, "registered"},    {kInitializerStarting, "starting"},
      {kInitializerSucceeded, "succeeded"},      {kInitializerFailed, "failed"},
      {kInitializerSkipped, "skipped"},          {kInitializerDeferred, "deferred"},
      {kInitializerShuttingDown, "shutting-down"}, {kInitializerShutDown, "shut-down"}};
  std::string text;
  for (const auto& [flag, name] : kNames) {
    if (flags & flag) text += (text.empty() ? "" : "|") + std::string(name);
  }
  return text.empty() ? "none" : text;
}

std::vector<std::string> RunInitializers() { return InitializerRuntime::Instance().Run(); }

void RunShutdown() { InitializerRuntime::Instance().Shutdown(); }

bool ExecuteOnInitializationCompleted(const std::string& name, std::function<void()> onCompleted,
                                      std::function<void(std::exception_ptr)> onFailed) {
  return InitializerRuntime::Instance().WhenCompleted(name, std::move(onCompleted), std::move(onFailed));
}

bool IsInitializationCompleted(const std::string& name) { return InitializerRuntime::Instance().IsCompleted(name); }

// Returns the id for UnregisterNotification, or 0 for an empty listener or a malformed pattern.
std::uint64_t RegisterNotificationForRegex(const std::string& pattern, InitializerNotification listener) {
  if (!listener) return 0;
  try {
    const bool matchesAll = pattern == ".*";
    // For ".*" an empty regex is stored, as matchesAll answers without it.
    return InitializerRuntime::Instance().AddNotification(matchesAll, matchesAll ? std::regex() : std::regex(pattern),
                                                          std::move(listener));
  } catch (const std::regex_error& error) {
    ZORV_ASSERT_MSG(false, "RegisterNotificationForRegex: malformed pattern \"" << pattern << "\": " << error.what());
    return 0;
  }
}

void UnregisterNotification(std::uint64_t registration) {
  InitializerRuntime::Instance().RemoveNotification(registration);
}

bool WaitUntilDone(const std::vector<std::string>& names, std::uint32_t timeoutMs) {
  return InitializerRuntime::Instance().Wait(names, timeoutMs);
}

// Turns an exception into a false result after reporting it; an empty function counts as a
// success.
bool ExecuteTopLevelFunction(const std::function<void()>& function) {
  if (const auto error = CallHook(function)) {
    ZORV_ASSERT_MSG(false, "Unhandled exception: " << Describe(error));
    return false;
  }
  return true;
}

void ResetInitializersForTesting() { InitializerRuntime::Instance().Reset(); }

}  // namespace zorvcore::config
