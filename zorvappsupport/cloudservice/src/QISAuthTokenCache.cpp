/*
 * Keeps access tokens per pair of scopes and client id, serves them while enough lifetime is left,
 * and otherwise asks the host through LicenseInfo. GetQISAccessToken tries the map, marks the
 * entry as being fetched and calls the host; the host's answer or a time-out then settles the
 * entry and reaches the caller through a PendingAnswer, whichever comes first. Map changes hold
 * mMutex and then mServeMutex exclusively, in that order, so a reader needs only one of the two.
 * Answer functions are called with neither lock held, so they may call the cache again.
 */
#include "zorvappsupport/cloudservice/QISAuthTokenCache.h"

#include <charconv>
#include <chrono>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include <zorvcore/Assert.h>
#include <zorvcore/Clock.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Executors.h>
#include <zorvcore/InitializerRegistrar.h>

#include "zorvappsupport/cloudservice/QISResponse.h"
#include "zorvappsupport/cloudservice/ServiceClientUtils.h"
#include "zorvappsupport/licenseinfo/LicenseInfo.h"

namespace zorvappsupport::cloudservice {
namespace {

using zorvcore::ImmutableString;
using zorvcore::Result;
using zorvcore::UTF8String;
using zorvcore::threads::Lock;

constexpr std::uint32_t kLockTimeoutMs = 60000;
// A tick is 100 nanoseconds: 60 seconds times 10,000,000 ticks.
constexpr std::int64_t kTicksPerMinute = 600000000;
constexpr std::int64_t kTicksPerMillisecond = 10000;
constexpr const char* kEmptyCallbackMessage =
    "QISAuthTokenCache: FetchTokenAndUpdateMapEntry called with empty callback";

// now + lifetimeMs, held at the ends of the tick range instead of overflowing.
std::int64_t ExpiryAfter(std::int64_t nowTicks, std::int64_t lifetimeMs) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t lifetimeTicks = 0;
  // A lifetime of 3,600,000 ms gives 36,000,000,000 ticks, which is 60 minutes. If the product
  // does not fit, the sign of the lifetime picks the end of the range.
  if (__builtin_mul_overflow(lifetimeMs, kTicksPerMillisecond, &lifetimeTicks)) {
    lifetimeTicks = lifetimeMs > 0 ? kMax : kMin;
  }
  std::int64_t expiry = 0;
  if (__builtin_add_overflow(nowTicks, lifetimeTicks, &expiry)) expiry = lifetimeTicks > 0 ? kMax : kMin;
  return expiry;
}

// The setting's whole positive number of milliseconds, else the default; read for each request.
std::chrono::milliseconds TokenTimeout() {
  const std::string text =
      zorvcore::debug::DebugDatabase::Instance().GetEntry(QISAuthTokenCache::kTokenTimeoutSetting);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "5000" is taken, while "5000ms", "0", "-1" and an empty text
  // fall back to the default.
  const bool valid = error == std::errc() && end == text.data() + text.size() && value > 0;
  return std::chrono::milliseconds(valid ? value : QISAuthTokenCache::kDefaultTokenTimeoutMs);
}

Result EmptyAnswerResult(int status) {
  // Both ends of the range are included: an empty body with status 200 gives
  // kResultEmptyTokenAnswer, one with 500 gives kResultEmptyAnswer.
  return 101 <= status && status <= 304 ? kResultEmptyTokenAnswer : kResultEmptyAnswer;
}

std::mutex sInstanceMutex;
// The instance is built on first use and only once. After ReleaseInstance the slot stays null, so
// callers of GetInstance must check for that. Access it only under sInstanceMutex.
std::shared_ptr<QISAuthTokenCache>& InstanceSlot() {
  static std::shared_ptr<QISAuthTokenCache> instance = std::make_shared<QISAuthTokenCache>();
  return instance;
}

const zorvcore::config::InitializerRegistrar sRegistrar(
    "zorvappsupport::cloudservice::QISAuthTokenCache", 2, [] { return true; },
    [] { QISAuthTokenCache::ReleaseInstance(); }, {}, {"zorvnet"});

}  // namespace

// One host request's answer: it reaches the caller once, from the host or from the time-out, whichever comes
// first. Claiming it hands over the caller's answer function (and lets go of it here).
class QISAuthTokenCache::PendingAnswer {
 public:
  explicit PendingAnswer(AnswerFunction answer) : mAnswer(std::move(answer)) {}

  // The caller's answer for the first claim; empty for every later one.
  AnswerFunction Claim() {
    std::lock_guard lock(mMutex);
    // The exchange under the lock lets exactly one of two racing threads get the function. The
    // claimer calls it after the lock is released.
    return std::exchange(mAnswer, nullptr);
  }

 private:
  std::mutex mMutex;
  AnswerFunction mAnswer;
};

std::size_t QISAuthTokenCache::TokenMapKeyHash::operator()(const TokenMapKey& key) const {
  return static_cast<std::size_t>(DoBoostHashCombine(key));
}

// Must agree with the overload above for equal scopes and client id; otherwise a lookup by
// TokenMapKeyRef would miss an entry stored under a TokenMapKey.
std::size_t QISAuthTokenCache::TokenMapKeyHash::operator()(const TokenMapKeyRef& key) const {
  return static_cast<std::size_t>(DoBoostHashCombine(key.mScopes, key.mClientID));
}

QISAuthTokenCache::QISAuthTokenCache() = default;
QISAuthTokenCache::~QISAuthTokenCache() = default;

std::shared_ptr<QISAuthTokenCache> QISAuthTokenCache::GetInstance() {
  std::lock_guard lock(sInstanceMutex);
  return InstanceSlot();
}

void QISAuthTokenCache::ReleaseInstance() {
  // Declared outside the locked block, so if this was the last reference the cache is destroyed
  // after the mutex is released.
  std::shared_ptr<QISAuthTokenCache> released;
  {
    std::lock_guard lock(sInstanceMutex);
    released.swap(InstanceSlot());
  }
}

bool QISAuthTokenCache::IsServable(const TokenMapEntry& entry, std::int64_t nowTicks) {
  if (entry.mState != kValid) return false;
  std::int64_t ticksLeft = 0;
  // When the difference does not fit, the two times are so far apart that comparing them is
  // enough.
  if (__builtin_sub_overflow(entry.mExpiry, nowTicks, &ticksLeft)) return entry.mExpiry > nowTicks;
  // The division drops the partial minute: with 179 seconds left, 1,790,000,000 ticks count as 2
  // minutes.
  return ticksLeft / kTicksPerMinute >= kMinimumMinutesLeft;
}

// The caller must hold mMutex. The token is written only when the result is kServed.
QISAuthTokenCache::Lookup QISAuthTokenCache::LookUpLocked(const TokenMapKeyRef& key, UTF8String& token) const {
  const auto found = mTokenMap.find(key);
  if (found == mTokenMap.end()) return Lookup::kFetch;
  const TokenMapEntry& entry = found->second;
  if (IsServable(entry, zorvcore::utility::GetSystemTimeTicks())) {
    token = entry.mToken;
    return Lookup::kServed;
  }
  // A token on its way is asked for again, without force; a stale or failed one with force.
  return entry.mState == kFetching ? Lookup::kFetch : Lookup::kFetchWithForce;
}

void QISAuthTokenCache::ForgetRejectedToken(const Scopes& scopes, const ImmutableString& clientID,
                                            const UTF8String& token) {
  Lock lock(mMutex, "zorvappsupport::cloudservice::QISAuthTokenCache::ForgetRejectedToken", kLockTimeoutMs);
  const auto found = mTokenMap.find(TokenMapKeyRef{scopes, clientID});
  if (found == mTokenMap.end()) return;
  TokenMapEntry& entry = found->second;
  // Only the very token that was rejected is dropped. If a newer one has been stored meanwhile, it
  // stays in use.
  if (entry.mState != kValid || entry.mToken != token) return;
  // kFailed is not servable, so the next lookup fetches with force. Hits read the state under the serving lock.
  std::unique_lock serveLock(mServeMutex);
  entry.mState = kFailed;
}

// The return value tells whether the request was taken on, not whether a token was obtained: that
// result comes through the answer, possibly before this method returns. A request that cannot be
// started is reported by a failed return instead, so callers have to handle both.
Result QISAuthTokenCache::GetQISAccessToken(const Scopes& scopes, const ImmutableString& clientID,
                                            const ImmutableString& clientSecret, AnswerFunction answer,
                                            bool forceRefresh) {
  if (!answer) {
    ZORV_ASSERT_MSG(answer, kEmptyCallbackMessage);
    return kResultEmptyAnswerFunction;
  }
  // Refers to the caller's values, so that a cache hit need not build a full key.
  const TokenMapKeyRef keyRef{scopes, clientID};
  UTF8String token;
  if (!forceRefresh) {
    // A hit needs only the shared side: requests on many threads are served side by side.
    std::shared_lock serveLock(mServeMutex);
    const auto found = mTokenMap.find(keyRef);
    if (found != mTokenMap.end() && IsServable(found->second, zorvcore::utility::GetSystemTimeTicks())) {
      token = found->second.mToken;
    }
  }
  if (!token.empty()) {
    answer(zorvcore::kResultSuccess, token);
    return zorvcore::kResultSuccess;
  }
  // Checked only after the cache had its chance. Tokens from the mobile source are passed on
  // without being stored in the map.
  if (!LicenseInfo::CanRequestAccessToken()) return RequestMobileAccessToken(std::move(answer));

  const TokenMapKey key{scopes, clientID, clientSecret};
  bool force = forceRefresh;
  {
    // Looked up again and marked under one lock. Marked before the host is called, so that an answer given
    // inside the host's function settles the entry.
    Lock lock(mMutex, "zorvappsupport::cloudservice::QISAuthTokenCache::GetQISAccessToken", kLockTimeoutMs);
    // Another thread may have stored a token since the first look, in which case it is served
    // below and no fetch is marked.
    if (!forceRefresh) force = LookUpLocked(keyRef, token) == Lookup::kFetchWithForce;
    if (token.empty()) {
      std::unique_lock serveLock(mServeMutex);
      TokenMapEntry& entry = mTokenMap[key];
      // Only the first of several overlapping fetches records the state to return to. A second one
      // would find kFetching there, which is no state to restore.
      if (entry.mFetchesInFlight++ == 0) entry.mStateBeforeFetch = entry.mState;
      // A token that can still be served stays servable while a forced refresh replaces it.
      if (!IsServable(entry, zorvcore::utility::GetSystemTimeTicks())) entry.mState = kFetching;
    }
  }
  if (!token.empty()) {
    answer(zorvcore::kResultSuccess, token);
    return zorvcore::kResultSuccess;
  }
  return FetchTokenAndUpdateMapEntry(key, std::move(answer), force);
}

void QISAuthTokenCache::StartTimeOut(const std::shared_ptr<PendingAnswer>& pending, std::function<void()> onTimeOut) {
  const auto executor = zorvcore::threads::GetIOBoundExecutor();
  // Without an executor there is no time-out, and the answer depends on the host alone.
  if (!executor) return;
  executor->CallAsync(
      [pending, onTimeOut = std::move(onTimeOut)] {
        const AnswerFunction answer = pending->Claim();
        if (!answer) return;
        // Settles the map entry before the caller hears of the failure, so that a retry made
        // inside the answer function finds it up to date.
        if (onTimeOut) onTimeOut();
        answer(kResultEmptyAnswer, {});
      },
      TokenTimeout());
}

Result QISAuthTokenCache::FetchTokenAndUpdateMapEntry(const TokenMapKey& key, AnswerFunction answer, bool force) {
  const std::weak_ptr<QISAuthTokenCache> weakCache = weak_from_this();
  const auto pending = std::make_shared<PendingAnswer>(std::move(answer));
  // Holds the cache weakly, because the host may keep this function long after the cache has been
  // released.
  const LicenseInfo::AnswerFunction tokenAnswer = [weakCache, key, pending](int status, const UTF8String& body) {
    if (const auto cache = weakCache.lock()) {
      cache->OnTokenAnswer(key, *pending, status, body);
    } else if (body.empty()) {
      if (const AnswerFunction claimed = pending->Claim()) claimed(EmptyAnswerResult(status), {});
    }
  };
  const ImmutableString scopesText(key.mScopes.AsUTF8String());
  if (!LicenseInfo::RequestAccessToken(key.mClientID, key.mClientSecret, scopesText, tokenAnswer, force)) {
    // The host refused, so the mark set by GetQISAccessToken has to be taken back, or the entry
    // would stay in kFetching.
    EndFetchWithoutAnswer(key);
    return kResultNoTokenSource;
  }
  // Started only after the host has accepted. If the host answered inside the call, the answer is
  // already claimed and the timer does nothing when it fires.
  StartTimeOut(pending, [weakCache, key] {
    if (const auto cache = weakCache.lock()) cache->EndFetchWithoutAnswer(key);
  });
  return zorvcore::kResultSuccess;
}

Result QISAuthTokenCache::RequestMobileAccessToken(AnswerFunction answer) {
  if (!LicenseInfo::CanRequestMobileAccessToken()) return kResultNoTokenSource;
  const auto pending = std::make_shared<PendingAnswer>(std::move(answer));
  const LicenseInfo::MobileTokenFunction mobileAnswer = [pending](const UTF8String& token) {
    if (const AnswerFunction claimed = pending->Claim()) {
      // An empty token counts as a failure even though the host did answer.
      claimed(token.empty() ? kResultEmptyAnswer : zorvcore::kResultSuccess, token);
    }
  };
  if (!LicenseInfo::RequestMobileAccessToken(mobileAnswer)) return kResultNoTokenSource;
  StartTimeOut(pending, {});
  return zorvcore::kResultSuccess;
}

void QISAuthTokenCache::OnTokenAnswer(const TokenMapKey& key, PendingAnswer& pending, int status,
                                      const UTF8String& body) {
  // Claimed first, because whether the claim succeeds tells whether this answer or the time-out
  // ends the fetch.
  const AnswerFunction answer = pending.Claim();
  if (body.empty()) {
    // After a time-out the fetch has been ended already.
    if (!answer) return;
    EndFetchWithoutAnswer(key);
    answer(EmptyAnswerResult(status), {});
    return;
  }
  // A body that arrives after the time-out still updates the map for later callers. Its fetch has
  // already been counted as ended, so endsFetch is false and the counter is not lowered twice.
  const Result result = UpdateMapEntryFromQISResponse(key, body, static_cast<bool>(answer));
  if (!answer) return;
  UTF8String token;
  if (result == zorvcore::kResultSuccess) {
    // Read back under the lock, so the caller gets whatever token the entry holds at this moment,
    // which may be a newer one from an overlapping fetch.
    Lock lock(mMutex, "zorvappsupport::cloudservice::QISAuthTokenCache::GetCachedToken", kLockTimeoutMs);
    const auto found = mTokenMap.find(key);
    if (found != mTokenMap.end()) token = found->second.mToken;
  }
  answer(result, token);
}

Result QISAuthTokenCache::UpdateMapEntryFromQISResponse(const TokenMapKey& key, const UTF8String& body,
                                                        bool endsFetch) {
  QISResponse response;
  QISDeserializeResponse(body, response);
  const std::int64_t nowTicks = zorvcore::utility::GetSystemTimeTicks();

  Lock lock(mMutex, "zorvappsupport::cloudservice::QISAuthTokenCache::UpdateMapEntryFromQISResponse",
            kLockTimeoutMs);
  std::unique_lock serveLock(mServeMutex);
  TokenMapEntry& entry = mTokenMap[key];
  if (endsFetch && entry.mFetchesInFlight > 0) --entry.mFetchesInFlight;
  // The entry is kept but cleared, and kFailed makes the next lookup fetch with force.
  if (response.access_token.empty()) {
    entry.mToken.clear();
    entry.mUserId = ImmutableString();
    entry.mExpiry = 0;
    entry.mState = kFailed;
    return kResultNoAccessToken;
  }
  entry.mToken = response.access_token;
  entry.mUserId = ImmutableString(response.userId);
  // The lifetime is counted in milliseconds from the moment the response was parsed, not from when
  // it was requested.
  entry.mExpiry = ExpiryAfter(nowTicks, response.expires_in);
  entry.mState = kValid;
  return zorvcore::kResultSuccess;
}

void QISAuthTokenCache::EndFetchWithoutAnswer(const TokenMapKey& key) {
  Lock lock(mMutex, "zorvappsupport::cloudservice::QISAuthTokenCache::EndFetchWithoutAnswer", kLockTimeoutMs);
  std::unique_lock serveLock(mServeMutex);
  const auto found = mTokenMap.find(key);
  if (found == mTokenMap.end()) return;
  TokenMapEntry& entry = found->second;
  if (entry.mFetchesInFlight > 0) --entry.mFetchesInFlight;
  // With two fetches in flight, the first to end without an answer lowers the count to 1 and
  // leaves the entry alone; the second brings it to 0 and restores it. If one of them stored a
  // token in between, the state is no longer kFetching and the token is kept.
  if (entry.mFetchesInFlight > 0 || entry.mState != kFetching) return;
  // An entry that existed only for this fetch is removed, so the next lookup treats it as unknown
  // and fetches without force.
  if (entry.mStateBeforeFetch == kNew) {
    mTokenMap.erase(found);
  } else {
    entry.mState = entry.mStateBeforeFetch;
  }
}

UTF8String QISAuthTokenCache::GetQISUserId(const Scopes& scopes, const ImmutableString& clientID,
                                           const ImmutableString& /*clientSecret: no part of the key*/) {
  Lock lock(mMutex, "zorvappsupport::cloudservice::QISAuthTokenCache::GetQISUserId", kLockTimeoutMs);
  const auto found = mTokenMap.find(TokenMapKeyRef{scopes, clientID});
  // The user id is given out only while its token could be served; a stale, failed or missing
  // entry gives an empty string.
  if (found == mTokenMap.end() || !IsServable(found->second, zorvcore::utility::GetSystemTimeTicks())) return {};
  return found->second.mUserId.ToUTF8String();
}

Result QISAuthTokenCache::GetJumpURL(const Scopes& scopes, const ImmutableString& text1,
                                     const ImmutableString& text2, const ImmutableString& text3,
                                     AnswerFunction answer) {
  // Jump URLs never touch the token map, so the host is asked without the cache's lock.
  if (scopes.IsEmpty() || text1.empty() || text2.empty() || text3.empty()) {
    ZORV_ASSERT_MSG(false, "One of the input parameters is empty");
    return kResultEmptyInput;
  }
  if (!answer) {
    ZORV_ASSERT_MSG(answer, kEmptyCallbackMessage);
    return kResultEmptyAnswerFunction;
  }
  const auto pending = std::make_shared<PendingAnswer>(std::move(answer));
  // The status is ignored: only an empty body counts as a failed answer.
  const LicenseInfo::AnswerFunction jumpAnswer = [pending](int, const UTF8String& body) {
    const AnswerFunction claimed = pending->Claim();
    if (!claimed) return;
    if (body.empty()) {
      claimed(kResultEmptyAnswer, {});
      return;
    }
    QISResponse response;
    QISDeserializeResponse(body, response);
    claimed(zorvcore::kResultSuccess, response.jump);
  };
  const ImmutableString scopesText(scopes.AsUTF8String());
  if (!LicenseInfo::RequestContinueToken(text2, text1, text3, scopesText, ImmutableString("token"), jumpAnswer)) {
    return kResultNoTokenSource;
  }
  // There is no map entry to settle, so the time-out has only the caller to inform.
  StartTimeOut(pending, {});
  return zorvcore::kResultSuccess;
}

}  // namespace zorvappsupport::cloudservice
