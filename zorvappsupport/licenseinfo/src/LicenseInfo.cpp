/*
 * Keeps one process-wide manager holding the user record, the change signal and the host's
 * functions, and the free functions pass everything to it. A changed record is stored under the
 * lock, then announced from the main thread with a fresh copy. Host functions are stored and
 * copied under the same lock but called outside it, so a call works on its own copy even if
 * another thread replaces the function meanwhile.
 */
#include "zorvappsupport/licenseinfo/LicenseInfo.h"

#include <zorvcore/Assert.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/RecursiveMutex.h>

#include <utility>

namespace zorvappsupport::LicenseInfo {
namespace {

using zorvcore::threads::Lock;

// Used for every lock here, together with a label naming the operation that waits.
constexpr std::uint32_t kLockTimeoutMs = 60000;

// The record, the user-changed signal and the host's functions. One process-wide instance.
class UserChangedNotificationManager_Imp {
 public:
  void RegisterLicenseInfo(const LicenseInfoData& record) {
    bool changed = false;
    {
      Lock lock(mMutex, "`anonymous-namespace'::UserChangedNotificationManager_Imp::RegisterLicenseInfo",
                kLockTimeoutMs);
      // The first registration counts as a change even if its record equals the stored one, for
      // example when all members are empty or RegisterUserID stored the same e-mail before.
      if (!mRegistered || !(mRecord == record)) {
        mRecord = record;
        mRegistered = true;
        changed = true;
      }
    }
    if (!changed) return;
    // On the main thread the handlers run before this call returns; on other threads the call
    // returns without waiting for them.
    if (zorvcore::threads::CurrentThreadIsMainThread()) {
      NotifyLicenseInfoListeners_Imp();
    } else {
      // The queued call carries no record, it reads the stored one when it runs. If a worker
      // registers A and then B before the queue is pumped, handlers are called twice, both times
      // with B.
      zorvcore::threads::AsyncCallFromMainThread([this] { NotifyLicenseInfoListeners_Imp(); });
    }
  }

  void RegisterUserID(UTF8String userEmail) {
    LicenseInfoData record;
    record.mUserEmail = std::move(userEmail);
    Lock lock(mMutex, "`anonymous-namespace'::UserChangedNotificationManager_Imp::RegisterUserID", kLockTimeoutMs);
    // Replaces the whole record, so user id, service level and API key are dropped as well. A full
    // record with the same e-mail still differs and is cut down to the address; registering that
    // full record again then counts as a change and is announced.
    if (!mRegistered || !(mRecord == record)) mRecord = std::move(record);
  }

  bool GetLicenseInfo(LicenseInfoData& out) {
    Lock lock(mMutex, "`anonymous-namespace'::UserChangedNotificationManager_Imp::GetLicenseInfo", kLockTimeoutMs);
    out = mRecord;
    // Record and flag are read under one lock, so they belong together. The flag can be false
    // while the copy holds an e-mail address from RegisterUserID.
    return mRegistered;
  }

  bool HasRegisteredLicenseInfo() {
    Lock lock(mMutex, "`anonymous-namespace'::UserChangedNotificationManager_Imp::HasRegisteredLicenseInfo",
              kLockTimeoutMs);
    return mRegistered;
  }

  Connection RegisterCurrentUserChangedNotification(UserChangedHandler handler, bool callNowIfRegistered) {
    // Copied before the handler is moved into the signal below. An empty function here means no
    // immediate call.
    const UserChangedHandler immediate = callNowIfRegistered ? handler : UserChangedHandler();
    Connection connection;
    bool registered = false;
    LicenseInfoData record;
    {
      Lock lock(mMutex,
                "`anonymous-namespace'::UserChangedNotificationManager_Imp::RegisterCurrentUserChangedNotification",
                kLockTimeoutMs);
      // Connecting and copying the record under one lock leaves no gap in which a change could be
      // missed. The handler may see the same record twice, though, when its announcement is still
      // queued for the main thread.
      connection = mUserChanged.Connect(std::move(handler), zorvcore::messaging::kConnectAtEnd);
      registered = mRegistered;
      if (registered) record = mRecord;
    }
    // Called after the lock is released, on the caller's thread, which need not be the main thread
    // that later announcements use.
    if (immediate && registered) immediate(record);
    return connection;
  }

  // Stores `function` in `slot` under the lock.
  template <typename Function>
  void Store(Function& slot, Function function, std::string_view label) {
    Lock lock(mMutex, label, kLockTimeoutMs);
    slot = std::move(function);
  }

  // A copy of `slot`, taken under the lock, so that it is called outside it.
  template <typename Function>
  Function Copy(const Function& slot, std::string_view label) {
    // The label names the calling function rather than this helper, so a long wait can be traced
    // to the operation behind it.
    Lock lock(mMutex, label, kLockTimeoutMs);
    return slot;
  }

  // Public only so that the free functions can name them as slots. Read and write them through
  // Store and Copy; direct access would bypass the lock.
  RequestAccessTokenFunction mAccessToken;
  RequestMobileAccessTokenFunction mMobileAccessToken;
  RequestContinueTokenFunction mContinueToken;
  RequestQISProfileFunction mQISProfile;
  HostBannerHandlerFunction mHostBannerHandler;

 private:
  // Must run on the main thread; RegisterLicenseInfo calls it there directly or queues it.
  void NotifyLicenseInfoListeners_Imp() {
    ZORV_ASSERT_MSG(zorvcore::threads::CurrentThreadIsMainThread(), "zorvcore::threads::CurrentThreadIsMainThread()");
    LicenseInfoData record;
    {
      Lock lock(mMutex, "`anonymous-namespace'::UserChangedNotificationManager_Imp::NotifyLicenseInfoListeners_Imp",
                kLockTimeoutMs);
      record = mRecord;
    }
    // Emitted from the copy with the lock released, so a handler may register a new record from
    // inside the call.
    mUserChanged(record);
  }

  // Set by the first RegisterLicenseInfo and never cleared again. RegisterUserID leaves it alone,
  // so an e-mail address alone does not count as a registered user.
  bool mRegistered = false;
  LicenseInfoData mRecord;
  zorvcore::messaging::Signal<void(const LicenseInfoData&)> mUserChanged;
  zorvcore::threads::RecursiveMutex mMutex;
};

// Built during static initialization; queued announcements may outlive nothing but the process.
UserChangedNotificationManager_Imp& Manager() {
  static UserChangedNotificationManager_Imp manager;
  return manager;
}
// The comma expression calls Manager() for its effect and yields true. Nothing reads the constant,
// hence maybe_unused.
[[maybe_unused]] const bool kManagerBuilt = (Manager(), true);

}  // namespace

void RegisterLicenseInfo(const LicenseInfoData& record) { Manager().RegisterLicenseInfo(record); }

// The other five members stay empty and take part in the comparison, so this call replaces a
// fuller record for the same user and drops its name, account type, device id, application id and
// API key.
void RegisterLicenseInfo(const UTF8String& userGUID, const UTF8String& userEmail, const std::string& serviceLevel) {
  LicenseInfoData record;
  record.mUserGUID = userGUID;
  record.mUserEmail = userEmail;
  record.mServiceLevel = serviceLevel;
  Manager().RegisterLicenseInfo(record);
}

void RegisterUserID(UTF8String userEmail) { Manager().RegisterUserID(std::move(userEmail)); }

bool GetLicenseInfo(LicenseInfoData& out) { return Manager().GetLicenseInfo(out); }

bool HasRegisteredLicenseInfo() { return Manager().HasRegisteredLicenseInfo(); }

Connection RegisterCurrentUserChangedNotification(UserChangedHandler handler, bool callNowIfRegistered) {
  return Manager().RegisterCurrentUserChangedNotification(std::move(handler), callNowIfRegistered);
}

// Works on the connection alone and does not take the manager's lock.
void DisconnectCurrentUserChangedNotification(const Connection& connection) { connection.Disconnect(); }

void RegisterRequestAccessTokenFxn(RequestAccessTokenFunction function) {
  Manager().Store(Manager().mAccessToken, std::move(function), "zorvappsupport::LicenseInfo::RegisterRequestAccessTokenFxn");
}

bool RequestAccessToken(const ImmutableString& clientID, const ImmutableString& clientSecret,
                        const ImmutableString& scopes, const AnswerFunction& answer, bool forceRefresh) {
  const auto function = Manager().Copy(Manager().mAccessToken, "zorvappsupport::LicenseInfo::RequestAccessToken");
  // The empty check comes first because calling an empty std::function throws. False therefore
  // means either that no function is stored or that the host refused.
  return function && function(clientID, clientSecret, scopes, answer, forceRefresh);
}

// Tells only what was stored at that moment. The function may be cleared before the request
// follows, so callers still have to check what RequestAccessToken returns.
bool CanRequestAccessToken() {
  return static_cast<bool>(Manager().Copy(Manager().mAccessToken, "zorvappsupport::LicenseInfo::CanRequestAccessToken"));
}

void RegisterRequestContinueTokenFxn(RequestContinueTokenFunction function) {
  Manager().Store(Manager().mContinueToken, std::move(function),
                  "zorvappsupport::LicenseInfo::RegisterRequestContinueTokenFxn");
}

// The five texts go to the host unchanged and in the same order; nothing here checks or interprets
// them.
bool RequestContinueToken(const ImmutableString& text1, const ImmutableString& text2, const ImmutableString& text3,
                          const ImmutableString& text4, const ImmutableString& text5, const AnswerFunction& answer) {
  const auto function = Manager().Copy(Manager().mContinueToken, "zorvappsupport::LicenseInfo::RequestContinueToken");
  return function && function(text1, text2, text3, text4, text5, answer);
}

bool CanRequestContinueToken() {
  return static_cast<bool>(
      Manager().Copy(Manager().mContinueToken, "zorvappsupport::LicenseInfo::CanRequestContinueToken"));
}

void RegisterRequestQISProfileFxn(RequestQISProfileFunction function) {
  Manager().Store(Manager().mQISProfile, std::move(function), "zorvappsupport::LicenseInfo::RegisterRequestQISProfileFxn");
}

bool RequestQISProfile(const ImmutableString& text, const AnswerFunction& answer) {
  const auto function = Manager().Copy(Manager().mQISProfile, "zorvappsupport::LicenseInfo::RequestQISProfile");
  return function && function(text, answer);
}

bool CanRequestQISProfile() {
  return static_cast<bool>(Manager().Copy(Manager().mQISProfile, "zorvappsupport::LicenseInfo::CanRequestQISProfile"));
}

void RegisterMobileAccessTokenFxn(RequestMobileAccessTokenFunction function) {
  Manager().Store(Manager().mMobileAccessToken, std::move(function),
                  "zorvappsupport::LicenseInfo::RegisterMobileAccessTokenFxn");
}

// Unlike the other requests, this one gets a bare token back, with no status or answer text.
bool RequestMobileAccessToken(const MobileTokenFunction& tokenFunction) {
  const auto function =
      Manager().Copy(Manager().mMobileAccessToken, "zorvappsupport::LicenseInfo::RequestMobileAccessToken");
  return function && function(tokenFunction);
}

bool CanRequestMobileAccessToken() {
  return static_cast<bool>(
      Manager().Copy(Manager().mMobileAccessToken, "zorvappsupport::LicenseInfo::CanRequestMobileAccessToken"));
}

void RegisterHostBannerHandlerFunction(HostBannerHandlerFunction function) {
  Manager().Store(Manager().mHostBannerHandler, std::move(function),
                  "zorvappsupport::LicenseInfo::RegisterHostBannerHandlerFunction");
}

bool GetHostBannerHandlerFunction(HostBannerHandlerFunction& out) {
  auto function =
      Manager().Copy(Manager().mHostBannerHandler, "zorvappsupport::LicenseInfo::GetHostBannerHandlerFunction");
  // Returning before the assignment is what leaves the caller's handler untouched when none is
  // stored. The move below empties only the local copy, so the stored handler remains for the next
  // caller.
  if (!function) return false;
  out = std::move(function);
  return true;
}

}  // namespace zorvappsupport::LicenseInfo
