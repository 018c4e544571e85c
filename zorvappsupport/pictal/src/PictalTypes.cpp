/*
 * Holds what the Pictal clients share: URLs for the current environment, request headers, access
 * tokens, a blocking GET, and conversions for licence names and integers. Tokens come from a
 * process-wide cache through a callback, which the synchronous variant turns into a wait on a
 * gate. The blocking GET uses the same pattern: the callback stores its result under a mutex and
 * then opens the gate, and the waiter reads it afterwards. Callers are expected to build headers
 * from the token, adjust the URL's authority, send, and hand a rejected token back to the cache.
 */
#include "zorvappsupport/pictal/PictalTypes.h"

#include <limits>
#include <mutex>

#include <zorvcore/Assert.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Errors.h>
#include <zorvcore/TimeScale.h>
#include <zorvnet/Configuration.h>
#include <zorvnet/HTTPConstants.h>
#include <zorvnet/Requests.h>
#include <zorvnet/URL.h>

#include "zorvappsupport/analytics/AccountManagmentAPI.h"
#include "zorvappsupport/cloudservice/QISAuthTokenCache.h"
#include "zorvappsupport/cloudservice/ServiceClientUtils.h"
#include "zorvappsupport/cloudservice/StagingEnvironment.h"
#include "zorvappsupport/cloudservice/generativecredits/WebClientSupport.h"

namespace zorvappsupport::pictal {
namespace {

using zorvcore::threads::OpenOnceGate;

constexpr std::chrono::seconds kTokenWait{50};
// Stands for "no practical limit" where a wait still needs a deadline.
constexpr std::chrono::seconds kOneDay{86400};

const char* const kQueryTimeoutKey = "Graphics.PictalQueryTimeout";
// Both conversion directions below use these names, so a name written into a request is read back
// as the same type.
const UTF8String kStandardName = zorvcore::Std8ToUTF8String("Standard");
const UTF8String kExtendedName = zorvcore::Std8ToUTF8String("Extended");

// Fetching and forgetting a token must name the same scopes, so both take them from here. The set
// is built on first use.
const cloudservice::Scopes& PictalScopes() {
  static const cloudservice::Scopes scopes = cloudservice::GetScopesFromString("openid,MorvexID", ",");
  return scopes;
}

// Reads the environment and the host setting on each call, so a change takes effect with the next
// URL. An unset host is reported and gives an empty string, which callers must treat as "send
// nothing".
ImmutableString URLForSettingPair(const char* production, const char* staging, std::string_view path) {
  const bool stage = IsStage();
  const char* setting = stage ? staging : production;
  const std::string host = generativecredits::ReadHostSetting(setting);
  if (host.empty()) {
    generativecredits::ReportUnsetHostSetting(setting);
    return {};
  }
  return generativecredits::MakeHttpsURL(host, path);
}

}  // namespace

const ImmutableString kHeaderKey_APIKey("X-API-KEY");
const ImmutableString kHeaderKey_XProductKey("X-PRODUCT");
const ImmutableString kHeaderKey_XProductLocationKey("X-PRODUCT-LOCATION");
const ImmutableString kHeaderKey_Authorization("Authorization");
const ImmutableString kHeaderValue_LicenseLibraryVersion("libraries/2.9");

// These strings are computed once while the program loads and do not follow later changes of the
// host settings. PictalAPIURL and PictalWebURL do.
const UTF8String kAssetDownloadString = PictalURLAtLoad(kWebHostProductionSetting, kAssetDownloadPath);
const UTF8String kAssetDownloadString_Stage = PictalURLAtLoad(kWebHostStagingSetting, kAssetDownloadPath);
const UTF8String kAssetLicenseString = PictalURLAtLoad(kAPIHostProductionSetting, kAssetLicensePath);
const UTF8String kAssetLicenseString_Stage = PictalURLAtLoad(kAPIHostStagingSetting, kAssetLicensePath);
const UTF8String kAssetProfileString = PictalURLAtLoad(kAPIHostProductionSetting, kAssetProfilePath);
const UTF8String kAssetProfileString_Stage = PictalURLAtLoad(kAPIHostStagingSetting, kAssetProfilePath);

UTF8String PictalURLAtLoad(const char* setting, std::string_view path) {
  return generativecredits::MakeHttpsURL(generativecredits::ReadHostSetting(setting), path).ToUTF8String();
}

bool IsStage() { return cloudservice::GetIsStagingEnvironment(); }

ImmutableString PictalAPIURL(std::string_view path) {
  return URLForSettingPair(kAPIHostProductionSetting, kAPIHostStagingSetting, path);
}

ImmutableString PictalWebURL(std::string_view path) {
  return URLForSettingPair(kWebHostProductionSetting, kWebHostStagingSetting, path);
}

// A null connection leaves out the key and product headers, and an empty token leaves out the
// authorization. The product location is not set here; the licence query adds its own.
PictalHeaders BuildPictalHeaders(const std::shared_ptr<ClientPictalConnection>& connection, const UTF8String& token) {
  PictalHeaders headers;
  if (connection) {
    headers.mHeaders.emplace(kHeaderKey_APIKey, connection->APIKey(IsStage()));
    headers.mHeaders.emplace(kHeaderKey_XProductKey, connection->mProduct);
  }
  if (!token.empty()) {
    // The token travels in the separate list of secret headers, apart from the ordinary ones.
    headers.mSecretHeaders.emplace_back(kHeaderKey_Authorization, zorvnet::kBearerTokenPrefix + token);
  }
  return headers;
}

// True means the request was started, not that a token was obtained. A null connection, an empty
// callback or a missing cache gives false without asking for a token.
bool GetPictalAccessToken(const std::shared_ptr<ClientPictalConnection>& connection,
                          const PictalTokenCallback& callback) {
  zorvcore::Result result = zorvcore::kResultFailure;
  if (connection && callback) {
    const bool stage = IsStage();
    if (const auto cache = cloudservice::QISAuthTokenCache::GetInstance()) {
      result = cache->GetQISAccessToken(
          PictalScopes(), connection->ClientID(stage), connection->ClientSecret(stage),
          [callback](zorvcore::Result, const UTF8String& token) { callback(token); }, false);
    }
  }
  return zorvcore::ResultSucceededWithFaultInjection(result);
}

// On failure token is left unchanged, and the return value is simply whether it is non-empty, so
// callers must pass in an empty string. Blocks for up to the scaled token wait.
bool GetPictalAccessTokenSynchronous(const std::shared_ptr<ClientPictalConnection>& connection, UTF8String& token) {
  if (!connection) return false;
  struct Holder {
    std::mutex mutex;
    UTF8String token;
  };
  // Gate and holder are shared with the callback, because it may still run after the wait has
  // timed out and this function has returned.
  const auto gate = std::make_shared<OpenOnceGate>();
  const auto holder = std::make_shared<Holder>();
  const bool started = GetPictalAccessToken(connection, [gate, holder](const UTF8String& received) {
    {
      const std::lock_guard lock(holder->mutex);
      holder->token = received;
    }
    // Opened only after the token is stored and the lock released; opened earlier, the waiter
    // could read an empty token.
    gate->Open();
  });
  // The wait is skipped when nothing was started, since the gate might then never open and the
  // whole delay would be lost.
  if (started && gate->PassThrough(zorvcore::threads::ScaleDelay(kTokenWait))) {
    const std::lock_guard lock(holder->mutex);
    token = holder->token;
  }
  return !token.empty();
}

void ForgetRejectedPictalToken(const std::shared_ptr<ClientPictalConnection>& connection, const UTF8String& token) {
  const auto cache = cloudservice::QISAuthTokenCache::GetInstance();
  if (!connection || !cache || token.empty()) return;
  // Scopes and client id must match those used in GetPictalAccessToken, or the cache would be
  // asked about a different entry.
  cache->ForgetRejectedToken(PictalScopes(), connection->ClientID(IsStage()), token);
}

// Gives the timeout in milliseconds, reading leading digits after an optional minus and ignoring
// what follows: "250ms" gives 250, "-1" gives -1, "abc" and "+5" give 0. WaitForPictalResponse
// takes a negative value as a one-day wait and 0 as an already expired deadline.
std::int32_t GetPictalQueryTimeout() {
  const std::string text = zorvcore::debug::DebugDatabase::Instance().GetEntry(kQueryTimeoutKey, "10000");
  std::size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++at;
  if (at >= text.size() || text[at] < '0' || text[at] > '9') return 0;
  // A value beyond 32 bits gives 0 (the magnitude of the lowest one is the largest plus one).
  const std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + (negative ? 1 : 0);
  std::int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    // Testing after each digit keeps the 64-bit value from overflowing however long the text is:
    // before a step it is at most 2147483648, so after it at most 21474836489.
    if (value > limit) return 0;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

// Past the deadline the request is cancelled, and the wait goes on until the completion callback
// opens the gate. The call can therefore last longer than timeoutMS, and a response may still be
// there afterwards.
void WaitForPictalResponse(const zorvcore::Guid& requestID, const std::shared_ptr<OpenOnceGate>& gate,
                           std::int32_t timeoutMS) {
  const auto now = OpenOnceGate::Clock::now();
  const auto deadline = timeoutMS < 0 ? now + zorvcore::threads::ScaleDelay(kOneDay)
                                      : now + std::chrono::milliseconds(timeoutMS);
  if (gate->PassThroughUntil(deadline)) return;
  zorvnet::TryToCancelRequest(requestID);
  gate->PassThrough(zorvcore::threads::ScaleDelay(kOneDay));
}

// Replaces only the host and keeps scheme, port and path. Without a connection or an override the
// URL comes back unchanged; one that cannot be taken apart gives an empty string, which
// PictalBlockingGET and SearchFiles treat as not started.
ImmutableString UpdateURLAuthority(const std::shared_ptr<ClientPictalConnection>& connection,
                                   const ImmutableString& url) {
  if (!connection) return url;
  const ImmutableString& authority = connection->AuthorityOverride(IsStage());
  if (authority.empty()) return url;
  ImmutableString scheme;
  ImmutableString host;
  std::optional<std::uint32_t> port;
  std::optional<ImmutableString> path;
  if (!zorvnet::DisassembleURL(url, scheme, host, port, path)) return {};
  return analytics::ComposeURI(scheme, authority, port, path);
}

// Keeps the order and repeated names, which list parameters need. Only values are encoded; names
// go out as they are, so limit 10 and offset 20 give "limit=10&offset=20".
UTF8String BuildQueryString(const QueryParameters& parameters) {
  UTF8String query;
  for (const auto& [name, value] : parameters) {
    if (!query.empty()) query += u8'&';
    query += name;
    query += u8'=';
    query += URLEncode(value);
  }
  return query;
}

UTF8String URLEncode(const UTF8String& text) { return zorvnet::http::URLEncode(text); }

// The match is exact, so "standard" in lower case is unrecognized. Empty text means unlicensed and
// passes quietly; other unknown text asserts, shortened for the log, and gives kNone as well.
LicenseType LicenseStringToLicenseType(const UTF8String& inLicenseString) {
  if (inLicenseString == kStandardName) return LicenseType::kStandard;
  if (inLicenseString == kExtendedName) return LicenseType::kExtended;
  ZORV_ASSERT_MSG(inLicenseString.empty(),
                  "Unrecognized license string \""
                      << generativecredits::ShortenServerText(zorvcore::AsStringView(inLicenseString),
                                                              generativecredits::kMaxLoggedServerTextBytes)
                      << "\". This is being treated as unlicensed!");
  return LicenseType::kNone;
}

UTF8String LicenseTypeToLicenseString(LicenseType inLicenseType) {
  switch (inLicenseType) {
    case LicenseType::kStandard:
      return kStandardName;
    case LicenseType::kExtended:
      return kExtendedName;
    case LicenseType::kNone:
      break;
  }
  // Reached by kNone, which passes quietly, and by values outside the enumeration, which assert.
  // Both give an empty name.
  ZORV_ASSERT_MSG(inLicenseType == LicenseType::kNone,
                  "Unrecognized license type (" << static_cast<std::int32_t>(inLicenseType)
                                                << "). This is being treated as unlicensed.");
  return {};
}

// Accepts signed or unsigned 64-bit JSON integers within min and max, both included; anything
// else, a floating-point number too, throws std::bad_any_cast. The unsigned branch compares with
// max only, so min must not be above 0 and max must not be negative.
std::int64_t ReadPictalInteger(const std::any& json, std::int64_t min, std::int64_t max) {
  if (const auto* number = std::any_cast<std::int64_t>(&json)) {
    if (*number >= min && *number <= max) return *number;
  } else if (const auto* number = std::any_cast<std::uint64_t>(&json)) {
    if (*number <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(*number);
  }
  throw std::bad_any_cast();
}

// Takes -2147483648 to 4294967295 and folds the upper half into negatives: 3000000000 becomes
// -1294967296, while -5 stays -5.
std::int32_t ReadPictalInt32(const std::any& json) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(
      ReadPictalInteger(json, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::uint32_t>::max())));
}

// A request that did not start has started false and no response. One that started may still have
// a null response, and an error status is passed on, so callers check the response themselves.
PictalGETOutcome PictalBlockingGET(const ImmutableString& url, const PictalHeaders& headers, bool followRedirects) {
  struct Slot {
    std::mutex mutex;
    std::shared_ptr<zorvnet::Response> response;
  };
  // Shared with the completion callback, which may run after this function has given up waiting.
  const auto gate = std::make_shared<OpenOnceGate>();
  const auto slot = std::make_shared<Slot>();
  const zorvcore::Guid requestID = zorvcore::Guid::CreateUnique();
  zorvnet::Configuration config;
  config.mForbidConnectionReuse = false;
  config.mAcceptCompressedContent = true;
  config.mFollowRedirects = followRedirects;
  PictalGETOutcome outcome;
  if (url.empty()) return outcome;
  outcome.started = zorvnet::GET(
      requestID,
      [gate, slot](const zorvcore::Guid&, const std::shared_ptr<zorvnet::Response>& response) {
        {
          const std::lock_guard lock(slot->mutex);
          slot->response = response;
        }
        gate->Open();
      },
      url, headers.mHeaders, headers.mSecretHeaders, config);
  if (!outcome.started) return outcome;
  WaitForPictalResponse(requestID, gate, GetPictalQueryTimeout());
  const std::lock_guard lock(slot->mutex);
  outcome.response = slot->response;
  return outcome;
}

}  // namespace zorvappsupport::pictal
