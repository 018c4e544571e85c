#pragma once
// Process begin and end notifications. A component constructs a ProcessBeginEndNotificationRegistrar during
// static initialization; the host announces the process begin (after loading its libraries, before running
// the initializers) and the process end (after the shut-down), each with its parameter list. Every registrant
// then gets the same array of exactly kParameterCount entries; unused entries have no name. The functions run
// on the announcing thread, in the order the registrars were constructed (the end in reverse order).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace zorvcore::config {

// Names of the host parameters that the platform defines. Components may define further names.
extern const char* const kAppIsHeadless;     // boolean
extern const char* const kAppShortName;      // string
extern const char* const kAppMajorVersion;   // unsigned 32-bit
extern const char* const kAppMinorVersion;   // unsigned 32-bit
extern const char* const kAppPatchVersion;   // unsigned 32-bit
extern const char* const kAppBuildNumber;    // unsigned 32-bit

namespace detail {

enum ParameterType : std::uint32_t {
  kParameterBool = 0,
  kParameterUInt32 = 1,
  kParameterString = 2,
};

// One host parameter. `name` may be null (the entry is unused); the value of `type` is the one that counts.
struct Parameter {
  const char* name = nullptr;
  ParameterType type = kParameterBool;
  bool boolValue = false;
  std::uint32_t uint32Value = 0;
  const char* stringValue = nullptr;
};

}  // namespace detail

constexpr std::size_t kParameterCount = 18;

// The first entry named `name` (byte-wise comparison), or null; null for no array as well.
const detail::Parameter* FindParameter(const detail::Parameter* parameters, const char* name);

class ProcessBeginEndNotificationRegistrar {
 public:
  // Receives the array of kParameterCount entries, valid for the call only.
  using Notification = std::function<void(const detail::Parameter* parameters)>;

  // `onFastExit` runs instead of `onProcessEnd` when the host ends the process without shutting down.
  ProcessBeginEndNotificationRegistrar(Notification onProcessBegin, Notification onProcessEnd,
                                       Notification onFastExit);
  virtual ~ProcessBeginEndNotificationRegistrar();
  ProcessBeginEndNotificationRegistrar(const ProcessBeginEndNotificationRegistrar&) = delete;
  ProcessBeginEndNotificationRegistrar& operator=(const ProcessBeginEndNotificationRegistrar&) = delete;

  const Notification& GetProcessBeginNotification() const { return mOnProcessBegin; }
  const Notification& GetProcessEndNotification() const { return mOnProcessEnd; }
  const Notification& GetFastExitNotification() const { return mOnFastExit; }

 private:
  const Notification mOnProcessBegin;
  const Notification mOnProcessEnd;
  const Notification mOnFastExit;
};

// Host: the parameters are copied (texts included) and kept until the process ends. More than
// kParameterCount entries are reported as an assertion and the extra ones dropped. A second begin is
// reported and ignored.
void NotifyProcessBegin(std::span<const detail::Parameter> parameters);
// Host: the end, with the same parameters as the begin, or a fast exit. Only the first call counts.
void NotifyProcessEnd();
void NotifyProcessFastExit();

// Test control: forgets that the process began or ended.
void ResetProcessNotificationsForTesting();

}  // namespace zorvcore::config
