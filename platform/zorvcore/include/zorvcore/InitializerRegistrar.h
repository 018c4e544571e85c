#pragma once
// Component initializers. Each component constructs one InitializerRegistrar during static initialization;
// the host then calls RunInitializers once its libraries are loaded, and RunShutdown at the end.
//
// RunInitializers, on the calling thread (the host's main thread):
//  1. orders every registrar not run yet after its prerequisites (registration order breaks ties); a cycle,
//     a required prerequisite that is not registered or two registrars of one name raise zorv_exception
//     naming them, before any hook runs;
//  2. runs the registration hooks (the third hook) in that order, then marks the start-up step
//     "Registration" done;
//  3. runs the init hooks in that order and records each completion. An init hook that returns false or
//     raises marks its registrar failed; registrars that need a failed one are skipped (and count as failed).
//     A registrar with kInitializerDeferredUntilAppRunning, and every registrar after it in the prerequisite
//     chain, waits: its init hook runs when the app-state manager announces "app-running-state" (3), after
//     that state's listeners, on the announcing thread (at once if the state was reached already);
//  4. marks the start-up step "Initialization" done.
// RunShutdown runs the shut-down hooks of the registrars that completed, last completed first.
//
// Hooks run outside every lock of this machinery; they may call any function here except RunInitializers
// and RunShutdown.

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace zorvcore::config {

// Context flags of a registrar. The values below 0x100 belong to the components and are kept as given.
enum EInitializerContextFlags : std::uint32_t {
  kInitializerDeferredUntilAppRunning = 0x100,
};

// A prerequisite is a pair of a kind and a registrar name. An empty name is no prerequisite.
enum EPrerequisiteKind : int {
  kPrerequisiteIfRegistered = 0,  // initialized first when it is registered; its absence is no error
  kPrerequisiteRequired = 1,      // must be registered and must succeed
};

struct Prerequisite {
  Prerequisite() = default;
  Prerequisite(const char* inName) : name(inName ? inName : "") {}  // NOLINT: implicit by design
  Prerequisite(int inKind, const char* inName)
      : kind(static_cast<EPrerequisiteKind>(inKind)), name(inName ? inName : "") {}

  EPrerequisiteKind kind = kPrerequisiteRequired;
  std::string name;
};

constexpr std::size_t kMaxPrerequisites = 16;

class InitializerRegistrar {
 public:
  using InitHook = std::function<bool()>;          // returns success; empty counts as success
  using ShutdownHook = std::function<void()>;
  using RegistrationHook = std::function<void()>;  // the third hook

  // Adds the registrar to the process-wide list. More than kMaxPrerequisites prerequisites are reported as
  // an assertion and the extra ones are dropped.
  InitializerRegistrar(const char* name, std::uint32_t contextFlags, InitHook init, ShutdownHook shutdown,
                       RegistrationHook registration, std::vector<Prerequisite> prerequisites = {});
  // Takes the registrar out of the list (its completion stays recorded).
  virtual ~InitializerRegistrar();
  InitializerRegistrar(const InitializerRegistrar&) = delete;
  InitializerRegistrar& operator=(const InitializerRegistrar&) = delete;

  // Whether the run may go on when this registrar fails: true (the default) records the failure and skips the
  // registrars that need it; false makes RunInitializers raise once the failure is recorded.
  virtual bool CanBeSkipped() const { return true; }

  const std::string& GetName() const { return mName; }
  std::uint32_t GetContextFlags() const { return mContextFlags; }
  const std::vector<Prerequisite>& GetPrerequisites() const { return mPrerequisites; }
  const InitHook& GetInitHook() const { return mInit; }
  const ShutdownHook& GetShutdownHook() const { return mShutdown; }
  const RegistrationHook& GetRegistrationHook() const { return mRegistration; }

 private:
  const std::string mName;
  const std::uint32_t mContextFlags;
  const InitHook mInit;
  const ShutdownHook mShutdown;
  const RegistrationHook mRegistration;
  std::vector<Prerequisite> mPrerequisites;
};

// What a notification reports about one registrar.
enum EInitializerStatusFlags : std::uint32_t {
  kInitializerStatusNone = 0,
  kInitializerRegistered = 1u << 0,   // its registration hook ran
  kInitializerStarting = 1u << 1,     // its init hook is about to run
  kInitializerSucceeded = 1u << 2,
  kInitializerFailed = 1u << 3,
  kInitializerSkipped = 1u << 4,      // not run: a prerequisite failed
  kInitializerDeferred = 1u << 5,     // waits for "app-running-state"
  kInitializerShuttingDown = 1u << 6,
  kInitializerShutDown = 1u << 7,
};

// The set flags by name, joined by "|" ("succeeded", "failed|skipped"); "none" for no flag.
std::string Convert(EInitializerStatusFlags flags);

// Host: see the top of this file. Returns the names initialized by this call, in order.
std::vector<std::string> RunInitializers();
// Host: runs the shut-down hooks (last completed first). Later calls do nothing until new registrars ran.
void RunShutdown();

// Calls `onCompleted` once the registrar `name` has succeeded: at once, on the calling thread, when it has
// already; otherwise on the thread that completes it. `onFailed` gets the error when it fails, is skipped or has
// shut down. Returns true when one of them ran before returning.
bool ExecuteOnInitializationCompleted(const std::string& name, std::function<void()> onCompleted,
                                      std::function<void(std::exception_ptr)> onFailed = {});
bool IsInitializationCompleted(const std::string& name);

// Calls `listener` for every status change of the registrars whose name matches `pattern` (ECMAScript, whole
// name) on the thread that changes it. Returns 0 (after an assertion) for a malformed pattern. ".*" matches every
// name; any other pattern only names of at most 512 bytes (the regex matcher's stack use grows with the name).
using InitializerNotification = std::function<void(const std::string& name, EInitializerStatusFlags status)>;
std::uint64_t RegisterNotificationForRegex(const std::string& pattern, InitializerNotification listener);
void UnregisterNotification(std::uint64_t registration);

// Blocks until every named registrar or start-up step ("Registration", "Initialization") is done (succeeded,
// failed or skipped), at most `timeoutMs` (UINT32_MAX waits without limit). Returns false at the time-out and,
// after an assertion, when called from a hook for something that the running initialization has not done yet.
bool WaitUntilDone(const std::vector<std::string>& names, std::uint32_t timeoutMs = UINT32_MAX);

// Runs `function`; an exception it raises is reported as an assertion instead of leaving. Returns whether it
// returned normally.
bool ExecuteTopLevelFunction(const std::function<void()>& function);

// Test control: forgets every completion, step and shut-down (registrars stay registered).
void ResetInitializersForTesting();

}  // namespace zorvcore::config
