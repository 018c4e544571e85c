/*
 * Tells registrars when the host's run begins and ends, and hands them a lasting copy of its
 * parameters. Registrars enter the list on construction and leave it on destruction. The phase
 * goes from not begun to begun to ended, and each step happens once unless the phase is reset.
 * Begin calls its notifications in order of registration, End in reverse order.
 */
#include <zorvcore/ProcessBeginEnd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <zorvcore/Assert.h>

namespace zorvcore::config {

const char* const kAppIsHeadless = "zorvcore.AppIsHeadless";
const char* const kAppShortName = "zorvcore.AppShortName";
const char* const kAppMajorVersion = "zorvcore.AppMajorVersion";
const char* const kAppMinorVersion = "zorvcore.AppMinorVersion";
const char* const kAppPatchVersion = "zorvcore.AppPatchVersion";
const char* const kAppBuildNumber = "zorvcore.AppBuildNumber";

namespace {

// The host's parameters, copied so that they live as long as the process.
class ParameterStore {
 public:
  void Assign(std::span<const detail::Parameter> parameters) {
    // Parameters beyond kParameterCount are dropped.
    const std::size_t count = std::min(parameters.size(), kParameterCount);
    for (std::size_t index = 0; index < count; ++index) {
      const detail::Parameter& given = parameters[index];
      mNames[index] = given.name ? given.name : "";
      mStrings[index] = given.stringValue ? given.stringValue : "";
      // Takes over the remaining fields; the two pointers still refer to the host's strings until
      // the second loop replaces them.
      mEntries[index] = given;
    }
    // Point at the copies only after every string is in place.
    for (std::size_t index = 0; index < count; ++index) {
      const detail::Parameter& given = parameters[index];
      // A null name or string stays null rather than becoming the empty copy, so readers can tell
      // a missing value from an empty one.
      mEntries[index].name = given.name ? mNames[index].c_str() : nullptr;
      mEntries[index].stringValue = given.stringValue ? mStrings[index].c_str() : nullptr;
    }
  }
  const detail::Parameter* Entries() const { return mEntries.data(); }

 private:
  std::array<std::string, kParameterCount> mNames;
  std::array<std::string, kParameterCount> mStrings;
  std::array<detail::Parameter, kParameterCount> mEntries{};
};

enum class ProcessPhase { kNotBegun, kBegun, kEnded };

class ProcessNotifications {
 public:
  static ProcessNotifications& Instance() {
    static auto* sInstance = new ProcessNotifications();  // never destroyed: registrars unregister at unload
    return *sInstance;
  }

  // A registrar added after the begin gets no begin call but still takes part in the end.
  void Add(const ProcessBeginEndNotificationRegistrar* registrar) {
    std::lock_guard<std::mutex> lock(mMutex);
    mRegistrars.push_back(registrar);
  }

  void Remove(const ProcessBeginEndNotificationRegistrar* registrar) {
    std::lock_guard<std::mutex> lock(mMutex);
    mRegistrars.erase(std::remove(mRegistrars.begin(), mRegistrars.end(), registrar), mRegistrars.end());
  }

  void Begin(std::span<const detail::Parameter> parameters) {
    ZORV_ASSERT_MSG(parameters.size() <= kParameterCount,
                    "NotifyProcessBegin: " << parameters.size() << " parameters, only " << kParameterCount
                                           << " are handed on");
    std::vector<ProcessBeginEndNotificationRegistrar::Notification> notifications;
    bool begunAlready = false;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      // Also true once the process has ended, so a begin after the end is refused as well.
      begunAlready = mPhase != ProcessPhase::kNotBegun;
      if (!begunAlready) {
        mPhase = ProcessPhase::kBegun;
        mParameters.Assign(parameters);
        // The functions are gathered under the lock and called after it is released. A
        // notification may thus create or destroy registrars, which would otherwise deadlock on
        // mMutex.
        for (const auto* registrar : mRegistrars) notifications.push_back(registrar->GetProcessBeginNotification());
      }
    }
    ZORV_ASSERT_MSG(!begunAlready, "NotifyProcessBegin: the process has begun already");
    if (begunAlready) return;
    for (const auto& notify : notifications) {
      // A registrar may leave any of its notifications empty.
      if (notify) notify(mParameters.Entries());
    }
  }

  void End(bool fastExit) {
    std::vector<ProcessBeginEndNotificationRegistrar::Notification> notifications;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      // An end without a begin does nothing, and neither does a second end, whether normal or
      // fast.
      if (mPhase != ProcessPhase::kBegun) return;
      mPhase = ProcessPhase::kEnded;
      // Reverse order lets a later registrant finish while the earlier ones it may build on have
      // not yet been told to.
      for (auto registrar = mRegistrars.rbegin(); registrar != mRegistrars.rend(); ++registrar) {
        notifications.push_back(fastExit ? (*registrar)->GetFastExitNotification()
                                         : (*registrar)->GetProcessEndNotification());
      }
    }
    for (const auto& notify : notifications) {
      if (notify) notify(mParameters.Entries());
    }
  }

  void Reset() {
    std::lock_guard<std::mutex> lock(mMutex);
    // Registrars and parameters stay; only the phase goes back, so that Begin can run again.
    mPhase = ProcessPhase::kNotBegun;
  }

 private:
  std::mutex mMutex;
  std::vector<const ProcessBeginEndNotificationRegistrar*> mRegistrars;  // in order of construction
  ProcessPhase mPhase = ProcessPhase::kNotBegun;
  ParameterStore mParameters;  // written once, at the begin, before any registrant reads it
};

}  // namespace

// Expects an array of kParameterCount entries, as the notifications receive, because it has no
// other way to know the length. Entries without a name are skipped, and the first match wins. The
// result points into the given array.
const detail::Parameter* FindParameter(const detail::Parameter* parameters, const char* name) {
  if (parameters == nullptr || name == nullptr) return nullptr;
  for (std::size_t index = 0; index < kParameterCount; ++index) {
    if (parameters[index].name != nullptr && std::strcmp(parameters[index].name, name) == 0) {
      return &parameters[index];
    }
  }
  return nullptr;
}

ProcessBeginEndNotificationRegistrar::ProcessBeginEndNotificationRegistrar(Notification onProcessBegin,
                                                                           Notification onProcessEnd,
                                                                           Notification onFastExit)
    : mOnProcessBegin(std::move(onProcessBegin)),
      mOnProcessEnd(std::move(onProcessEnd)),
      mOnFastExit(std::move(onFastExit)) {
  // Comes last, when the three functions are set, since a begin on another thread may read them
  // from here on. The list holds this address, so the object must stay in place until its
  // destructor removes it.
  ProcessNotifications::Instance().Add(this);
}

ProcessBeginEndNotificationRegistrar::~ProcessBeginEndNotificationRegistrar() {
  ProcessNotifications::Instance().Remove(this);
}

void NotifyProcessBegin(std::span<const detail::Parameter> parameters) {
  ProcessNotifications::Instance().Begin(parameters);
}

void NotifyProcessEnd() { ProcessNotifications::Instance().End(false); }

// Shares the phase with NotifyProcessEnd: whichever comes first decides which notifications run,
// and the other then does nothing.
void NotifyProcessFastExit() { ProcessNotifications::Instance().End(true); }

void ResetProcessNotificationsForTesting() { ProcessNotifications::Instance().Reset(); }

}  // namespace zorvcore::config
