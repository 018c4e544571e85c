#include "zorvappsupport/cloudservice/QISAuthTokenCache.h"

#include <limits>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include <zorvcore/Assert.h>
#include <zorvcore/Clock.h>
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
constexpr std::int64_t kTicksPerMinute = 600000000;
constexpr std::int64_t kTicksPerMillisecond = 10000;
constexpr const char* kEmptyCallbackMessage =
    "QISAuthTokenCache: FetchTokenAndUpdateMapEntry called with empty callback";

// now + lifetimeMs, held at the ends of the tick range instead of overflowing.
std::int64_t ExpiryAfter(std::int64_t nowTicks, std::int64_t lifetimeMs) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t lifetimeTicks = 0;
  if (__builtin_mul_overflow(lifetimeMs, kTicksPerMillisecond, &lifetimeTicks)) {
    lifetimeTicks = lifetimeMs > 0 ? kMax : kMin;
  }
  std::int64_t expiry = 0;
  if (__builtin_add_overflow(nowTicks, lifetimeTicks, &expiry)) expiry = lifetimeTicks > 0 ? kMax : kMin;
  return expiry;
}

void AnswerAll(const std::vector<QISAuthTokenCache::AnswerFunction>& answers, Result result,
               const ImmutableString& token) {
  for (const auto& answer : answers) answer(result, token);
}

std::mutex sInstanceMutex;
std::shared_ptr<QISAuthTokenCache>& InstanceSlot() {
  static std::shared_ptr<QISAuthTokenCache> instance = std::make_shared<QISAuthTokenCache>();
  return instance;
}

const zorvcore::config::InitializerRegistrar sRegistrar(
    "zorvappsupport::cloudservice::QISAuthTokenCache", 2, [] { return true; },
    [] { QISAuthTokenCache::ReleaseInstance(); }, {}, {"zorvnet"});

}  // namespace

std::size_t QISAuthTokenCache::TokenMapKeyHash::operator()(const TokenMapKey& key) const {
  return static_cast<std::size_t>(DoBoostHashCombine(key));
}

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
  std::shared_ptr<QISAuthTokenCache> released;
  {
    std::lock_guard lock(sInstanceMutex);
    released.swap(InstanceSlot());
  }
}

bool QISAuthTokenCache::IsServable(const TokenMapEntry& entry, std::int64_t nowTicks) {
  if (entry.mState != kValid) return false;
  std::int64_t ticksLeft = 0;
  if (__builtin_sub_overflow(entry.mExpiry, nowTicks, &ticksLeft)) return entry.mExpiry > nowTicks;
  return ticksLeft / kTicksPerMinute >= kMinimumMinutesLeft;
}

QISAuthTokenCache::Lookup QISAuthTokenCache::LookUpLocked(const TokenMapKeyRef& key, AnswerFunction& answer,
                                                          ImmutableString& token) {
  const auto found = mTokenMap.find(key);
  if (found == mTokenMap.end()) return Lookup::kFetch;
  TokenMapEntry& entry = found->second;
  if (IsServable(entry, zorvcore::utility::GetSystemTimeTicks())) {
    token = entry.mToken;
    return Lookup::kServed;
  }
  if (entry.mState == kFetching) {
    // The token is on its way: wait for it rather than asking the host again.
    entry.mWaiters.push_back(std::move(answer));
    return Lookup::kJoined;
  }
  return Lookup::kFetchWithForce;
}

Result QISAuthTokenCache::GetQISAccessToken(const Scopes& scopes, const ImmutableString& clientID,
                                            const ImmutableString& clientSecret, AnswerFunction answer,
                                            bool forceRefresh) {
  if (!answer) {
    ZORV_ASSERT_MSG(answer, kEmptyCallbackMessage);
    return kResultEmptyAnswerFunction;
  }
  const TokenMapKeyRef keyRef{scopes, clientID};
  ImmutableString token;
  if (!forceRefresh) {
    // A hit needs only the shared side: requests on many threads are served side by side.
    {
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
    Lookup lookup;
    {
      Lock lock(mMutex, "zorvappsupport::cloudservice::QISAuthTokenCache::GetQISAccessToken", kLockTimeoutMs);
      lookup = LookUpLocked(keyRef, answer, token);
    }
    if (lookup == Lookup::kJoined) return zorvcore::kResultSuccess;
    if (lookup == Lookup::kServed) {
      answer(zorvcore::kResultSuccess, token);
      return zorvcore::kResultSuccess;
    }
  }
  if (!LicenseInfo::CanRequestAccessToken()) return RequestMobileAccessToken(std::move(answer));

  const TokenMapKey key{scopes, clientID, clientSecret};
  bool force = forceRefresh;
  {
    // Looked up again and marked under one lock, so that of many requests that miss at once only the first asks
    // the host. Marked before the host is called, so that an answer given inside the host's function settles
    // the entry.
    Lock lock(mMutex, "zorvappsupport::cloudservice::QISAuthTokenCache::GetQISAccessToken", kLockTimeoutMs);
    if (!forceRefresh) {
      const Lookup lookup = LookUpLocked(keyRef, answer, token);
      if (lookup == Lookup::kJoined) return zorvcore::kResultSuccess;
      force = lookup == Lookup::kFetchWithForce;
    }
    if (token.empty()) {
      std::unique_lock serveLock(mServeMutex);
      TokenMapEntry& entry = mTokenMap[key];
      if (entry.mFetchesInFlight++ == 0) entry.mStateBeforeFetch = entry.mState;
      entry.mState = kFetching;
    }
  }
  if (!token.empty()) {
    answer(zorvcore::kResultSuccess, token);
    return zorvcore::kResultSuccess;
  }
  return FetchTokenAndUpdateMapEntry(key, std::move(answer), force);
}

Result QISAuthTokenCache::FetchTokenAndUpdateMapEntry(const TokenMapKey& key, AnswerFunction answer, bool force) {
  const std::weak_ptr<QISAuthTokenCache> weakCache = weak_from_this();
  const LicenseInfo::AnswerFunction tokenAnswer = [weakCache, key, answer](int status, const UTF8String& body) {
    if (const auto cache = weakCache.lock()) {
      cache->OnTokenAnswer(key, answer, status, body);
    } else if (body.empty()) {
      answer(101 <= status && status <= 304 ? kResultEmptyTokenAnswer : kResultEmptyAnswer, ImmutableString());
    }
  };
  const ImmutableString scopesText(key.mScopes.AsUTF8String());
  if (LicenseInfo::RequestAccessToken(key.mClientID, key.mClientSecret, scopesText, tokenAnswer, force)) {
    return zorvcore::kResultSuccess;
  }
  AnswerAll(EndFetchWithoutAnswer(key), kResultNoTokenSource, ImmutableString());
  return kResultNoTokenSource;
}

Result QISAuthTokenCache::RequestMobileAccessToken(AnswerFunction answer) {
  if (!LicenseInfo::CanRequestMobileAccessToken()) return kResultNoTokenSource;
  const LicenseInfo::MobileTokenFunction mobileAnswer = [answer](const ImmutableString& token) {
    answer(token.empty() ? kResultEmptyAnswer : zorvcore::kResultSuccess, token);
  };
  return LicenseInfo::RequestMobileAccessToken(mobileAnswer) ? zorvcore::kResultSuccess : kResultNoTokenSource;
}

void QISAuthTokenCache::OnTokenAnswer(const TokenMapKey& key, const AnswerFunction& answer, int status,
                                      const UTF8String& body) {
  if (body.empty()) {
    const Result result = 101 <= status && status <= 304 ? kResultEmptyTokenAnswer : kResultEmptyAnswer;
    const std::vector<AnswerFunction> waiters = EndFetchWithoutAnswer(key);
    answer(result, ImmutableString());
    AnswerAll(waiters, result, ImmutableString());
    return;
  }
  std::vector<AnswerFunction> waiters;
  const Result result = UpdateMapEntryFromQISResponse(key, body, waiters);
  ImmutableString token;
  if (result == zorvcore::kResultSuccess) {
    Lock lock(mMutex, "zorvappsupport::cloudservice::QISAuthTokenCache::GetCachedToken", kLockTimeoutMs);
    const auto found = mTokenMap.find(key);
    if (found != mTokenMap.end()) token = found->second.mToken;
  }
  answer(result, token);
  AnswerAll(waiters, result, token);
}

Result QISAuthTokenCache::UpdateMapEntryFromQISResponse(const TokenMapKey& key, const UTF8String& body,
                                                        std::vector<AnswerFunction>& waiters) {
  QISResponse response;
  QISDeserializeResponse(body, response);
  const std::int64_t nowTicks = zorvcore::utility::GetSystemTimeTicks();

  Lock lock(mMutex, "zorvappsupport::cloudservice::QISAuthTokenCache::UpdateMapEntryFromQISResponse",
            kLockTimeoutMs);
  std::unique_lock serveLock(mServeMutex);
  TokenMapEntry& entry = mTokenMap[key];
  if (entry.mFetchesInFlight > 0) --entry.mFetchesInFlight;
  waiters.swap(entry.mWaiters);
  if (response.access_token.empty()) {
    entry.mToken = ImmutableString();
    entry.mUserId = ImmutableString();
    entry.mExpiry = 0;
    entry.mState = kFailed;
    return kResultNoAccessToken;
  }
  entry.mToken = ImmutableString(response.access_token);
  entry.mUserId = ImmutableString(response.userId);
  entry.mExpiry = ExpiryAfter(nowTicks, response.expires_in);
  entry.mState = kValid;
  return zorvcore::kResultSuccess;
}

std::vector<QISAuthTokenCache::AnswerFunction> QISAuthTokenCache::EndFetchWithoutAnswer(const TokenMapKey& key) {
  std::vector<AnswerFunction> waiters;
  Lock lock(mMutex, "zorvappsupport::cloudservice::QISAuthTokenCache::EndFetchWithoutAnswer", kLockTimeoutMs);
  std::unique_lock serveLock(mServeMutex);
  const auto found = mTokenMap.find(key);
  if (found == mTokenMap.end()) return waiters;
  TokenMapEntry& entry = found->second;
  if (entry.mFetchesInFlight > 0) --entry.mFetchesInFlight;
  if (entry.mFetchesInFlight > 0 || entry.mState != kFetching) return waiters;
  waiters.swap(entry.mWaiters);
  if (entry.mStateBeforeFetch == kNew) {
    mTokenMap.erase(found);
  } else {
    entry.mState = entry.mStateBeforeFetch;
  }
  return waiters;
}

UTF8String QISAuthTokenCache::GetQISUserId(const Scopes& scopes, const ImmutableString& clientID,
                                           const ImmutableString& /*clientSecret: no part of the key*/) {
  Lock lock(mMutex, "zorvappsupport::cloudservice::QISAuthTokenCache::GetQISUserId", kLockTimeoutMs);
  const auto found = mTokenMap.find(TokenMapKeyRef{scopes, clientID});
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
  const LicenseInfo::AnswerFunction jumpAnswer = [answer](int, const UTF8String& body) {
    if (body.empty()) {
      answer(kResultEmptyAnswer, ImmutableString());
      return;
    }
    QISResponse response;
    QISDeserializeResponse(body, response);
    answer(zorvcore::kResultSuccess, ImmutableString(response.jump));
  };
  const ImmutableString scopesText(scopes.AsUTF8String());
  if (LicenseInfo::RequestContinueToken(text2, text1, text3, scopesText, ImmutableString("token"), jumpAnswer)) {
    return zorvcore::kResultSuccess;
  }
  return kResultNoTokenSource;
}

}  // namespace zorvappsupport::cloudservice
