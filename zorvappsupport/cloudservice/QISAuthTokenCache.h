#pragma once
// The process-wide cache of the identity service's access tokens, keyed by scope set and client.
//
// A request is answered at once from a cached token that has at least 31 whole minutes left; otherwise the
// cache asks the host (LicenseInfo::RequestAccessToken, else RequestMobileAccessToken), stores the answer with
// its expiry and passes the token on. A request that arrives while another one's fetch is under way asks the
// host itself, without force: nothing is queued behind or shared with another request.
//
// Every wait for the host is bounded: a request whose answer has not come within the setting
// "qis.token.timeout.ms" (default 60000, scaled by the core's time scale) is answered with kResultEmptyAnswer.
// An answer that comes later still fills the cache, but calls nobody.
//
// Tokens are credentials: they are kept and handed on as plain strings, released with their owner, never
// interned.
//
// Threads: any thread may call any operation. The host and every answer function are called without the
// cache's lock; answers come once, possibly before the request returns and on any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include <zorvcore/Errors.h>
#include <zorvcore/ImmutableString.h>
#include <zorvcore/RecursiveMutex.h>
#include <zorvcore/Strings.h>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/cloudservice/CloudServiceResults.h"
#include "zorvappsupport/cloudservice/ReadMostlyMutex.h"
#include "zorvappsupport/cloudservice/Scopes.h"
#include "zorvappsupport/cloudservice/TokenMapKey.h"

namespace zorvappsupport::cloudservice {

class ZORVAPPSUPPORT_API QISAuthTokenCache : public std::enable_shared_from_this<QISAuthTokenCache> {
 public:
  // Called once with 0 and the token, or with a failure code and an empty token.
  using AnswerFunction = std::function<void(zorvcore::Result result, const zorvcore::UTF8String& token)>;

  enum EntryState : std::uint32_t { kNew = 0, kFetching = 1, kValid = 2, kFailed = 3 };

  // A token is served from the cache while at least this many whole minutes are left.
  static constexpr std::int64_t kMinimumMinutesLeft = 31;
  // The setting that bounds the wait for a host's answer, in milliseconds, and its default.
  static constexpr const char* kTokenTimeoutSetting = "qis.token.timeout.ms";
  static constexpr std::int64_t kDefaultTokenTimeoutMs = 60000;

  // Caches of their own (made with std::make_shared: answers find the cache through a weak reference) are for
  // tests and benchmarks; the library shares GetInstance's.
  QISAuthTokenCache();
  virtual ~QISAuthTokenCache();
  QISAuthTokenCache(const QISAuthTokenCache&) = delete;
  QISAuthTokenCache& operator=(const QISAuthTokenCache&) = delete;

  // The process-wide cache, made on first use; empty after ReleaseInstance.
  static std::shared_ptr<QISAuthTokenCache> GetInstance();
  // Lets go of the process-wide cache (the shut-down of "zorvappsupport::cloudservice::QISAuthTokenCache").
  static void ReleaseInstance();

  // Returns 0 when the request was answered from the cache or handed on (the answer then comes once, at the
  // latest after the time-out); otherwise a failure code, and the answer is never called:
  // kResultEmptyAnswerFunction, kResultNoTokenSource. `forceRefresh` always asks the host, with force.
  zorvcore::Result GetQISAccessToken(const Scopes& scopes, const zorvcore::ImmutableString& clientID,
                                     const zorvcore::ImmutableString& clientSecret, AnswerFunction answer,
                                     bool forceRefresh);

  // A service answered 401 to `token`: while it is the key's cached token, the next request for the key asks
  // the host, with force, instead of serving it again. A token replaced since is left alone.
  void ForgetRejectedToken(const Scopes& scopes, const zorvcore::ImmutableString& clientID,
                           const zorvcore::UTF8String& token);

  // The user id that came with the cached token, while that token would be served; else empty.
  zorvcore::UTF8String GetQISUserId(const Scopes& scopes, const zorvcore::ImmutableString& clientID,
                                    const zorvcore::ImmutableString& clientSecret);

  // Asks the host's continue-token function for a jump URL (texts passed as text2, text1, text3, the scopes
  // and "token"); the answer gets 0 and the URL, or kResultEmptyAnswer. Returns 0 when handed on,
  // kResultEmptyInput for an empty input, kResultNoTokenSource without a function or when the host refused.
  zorvcore::Result GetJumpURL(const Scopes& scopes, const zorvcore::ImmutableString& text1,
                              const zorvcore::ImmutableString& text2, const zorvcore::ImmutableString& text3,
                              AnswerFunction answer);

 private:
  struct TokenMapEntry {
    zorvcore::UTF8String mToken;
    zorvcore::ImmutableString mUserId;
    std::int64_t mExpiry = 0;  // system ticks (100 ns since 1970)
    EntryState mState = kNew;
    // While host requests are under way: their number, and the state to go back to when they all end without
    // an answer.
    int mFetchesInFlight = 0;
    EntryState mStateBeforeFetch = kNew;
  };
  // A key's parts, to look an entry up without copying the scope set.
  struct TokenMapKeyRef {
    const Scopes& mScopes;
    const zorvcore::ImmutableString& mClientID;
  };
  struct TokenMapKeyHash {
    using is_transparent = void;
    std::size_t operator()(const TokenMapKey& key) const;
    std::size_t operator()(const TokenMapKeyRef& key) const;
  };
  struct TokenMapKeyEqual {
    using is_transparent = void;
    bool operator()(const TokenMapKey& a, const TokenMapKey& b) const { return a == b; }
    bool operator()(const TokenMapKeyRef& a, const TokenMapKey& b) const {
      return a.mClientID == b.mClientID && a.mScopes == b.mScopes;
    }
    bool operator()(const TokenMapKey& a, const TokenMapKeyRef& b) const { return (*this)(b, a); }
  };
  using TokenMap = std::unordered_map<TokenMapKey, TokenMapEntry, TokenMapKeyHash, TokenMapKeyEqual>;
  class PendingAnswer;

  // What a request finds in the map.
  enum class Lookup { kServed, kFetch, kFetchWithForce };
  // Under the lock: copies a servable token into `token`.
  Lookup LookUpLocked(const TokenMapKeyRef& key, zorvcore::UTF8String& token) const;

  // Asks the host's access-token function; the key's entry is marked fetching already.
  zorvcore::Result FetchTokenAndUpdateMapEntry(const TokenMapKey& key, AnswerFunction answer, bool force);
  // Asks the host's mobile function; its tokens are passed on and never stored.
  static zorvcore::Result RequestMobileAccessToken(AnswerFunction answer);
  // Answers with kResultEmptyAnswer when nothing answered within the time-out, after `onTimeOut`.
  static void StartTimeOut(const std::shared_ptr<PendingAnswer>& pending, std::function<void()> onTimeOut);
  // Stores the host's answer in the entry; `endsFetch` when the answer came in time (a timed-out request ended
  // its fetch already). Returns 0, or kResultNoAccessToken (the entry is then kFailed).
  zorvcore::Result UpdateMapEntryFromQISResponse(const TokenMapKey& key, const zorvcore::UTF8String& body,
                                                 bool endsFetch);
  // A host request ended without a token: once no other is under way the entry goes back to its former state
  // (an entry made for it goes away).
  void EndFetchWithoutAnswer(const TokenMapKey& key);
  void OnTokenAnswer(const TokenMapKey& key, PendingAnswer& pending, int status, const zorvcore::UTF8String& body);
  static bool IsServable(const TokenMapEntry& entry, std::int64_t nowTicks);

  TokenMap mTokenMap;
  // Orders every change of the map and of its entries' fetch counts.
  zorvcore::threads::RecursiveMutex mMutex;
  // Held shared by a request served from the map without mMutex, exclusively (inside mMutex) by every change
  // of the map's layout or of a token, its expiry or its state.
  ReadMostlyMutex mServeMutex;
};

}  // namespace zorvappsupport::cloudservice
