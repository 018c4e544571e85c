/*
 * Downloads feature flags for the current user, stores them through a feature cache and answers
 * feature queries from the cached values. At startup, if enabled and the cache has expired, it
 * subscribes to user changes; the first notification fetches an access token, sends the request
 * and parses the reply. Parsed flags are handed over as a deferred write, which is promoted when
 * the application is about to terminate. EnableSluvane must therefore run before StartSluvane,
 * which does nothing while the feature is off. Shared state sits in one mutex-guarded structure
 * plus three atomic flags.
 */
#include "zorvappsupport/feature/Sluvane.h"

#include <zorvcore/AppState.h>
#include <zorvcore/Assert.h>
#include <zorvcore/Base64.h>
#include <zorvcore/ClientIdentity.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Errors.h>
#include <zorvcore/Executors.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/Json.h>
#include <zorvcore/Locale.h>
#include <zorvcore/SafeMessageListener.h>
#include <zorvcore/Signal.h>
#include <zorvcore/Trace.h>
#include <zorvnet/HTTPConstants.h>
#include <zorvnet/Requests.h>
#include <zorvnet/URL.h>

#include <any>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "zorvappsupport/analytics/SDMEvent.h"
#include "zorvappsupport/analytics/SDMUsageLogger.h"
#include "zorvappsupport/cloudservice/QISAuthTokenCache.h"
#include "zorvappsupport/cloudservice/ServiceClientUtils.h"
#include "zorvappsupport/cloudservice/StagingEnvironment.h"
#include "zorvappsupport/feature/BetaFeature.h"
#include "zorvappsupport/feature/FeatureCache.h"
#include "zorvappsupport/feature/src/SluvaneClient.h"
#include "zorvappsupport/licenseinfo/LicenseInfo.h"

namespace zorvappsupport::feature {

const zorvcore::UTF8String kSluvaneSource = zorvcore::Std8ToUTF8String("Sluvane");

namespace {

using zorvcore::ImmutableString;
using zorvcore::UTF8String;
using zorvcore::async::Future;
using zorvcore::async::Promise;
namespace json = zorvcore::serialization;
namespace appstate = zorvcore::appstatemanager;

constexpr const char* kTraceChannel = "Sluvane";
constexpr int kTraceLevel = 7;

constexpr const char* kEventEnabled = "enabled";
constexpr const char* kEventDisabled = "disabled";
constexpr const char* kEventError = "error";
// ParsePayload indexes its found array in this order. These flags only produce events and are
// never put in the cache.
constexpr const char* kTestFlags[] = {"testFlag50Percent", "testFlag100Percent"};
constexpr const char* kRequestPath = "/vrelk/api/v2/feature?";

constexpr const char* kOriginProductionSetting = "zorvappsupport.sluvane.origin.production";
constexpr const char* kOriginStagingSetting = "zorvappsupport.sluvane.origin.staging";
constexpr const char* kClientIDProductionSetting = "zorvappsupport.sluvane.client_id.production";
constexpr const char* kClientIDStagingSetting = "zorvappsupport.sluvane.client_id.staging";
constexpr const char* kClientSecretProductionSetting = "zorvappsupport.sluvane.client_secret.production";
constexpr const char* kClientSecretStagingSetting = "zorvappsupport.sluvane.client_secret.staging";

// Settings are read afresh on each call, and callers treat an empty text as not configured.
std::string Setting(const char* key) { return zorvcore::debug::DebugDatabase::Instance().GetEntry(key); }
bool Staging() { return cloudservice::GetIsStagingEnvironment(); }
std::string OriginSettingName() { return Staging() ? kOriginStagingSetting : kOriginProductionSetting; }
std::string APIKeySettingName() { return Staging() ? kClientIDStagingSetting : kClientIDProductionSetting; }
std::string SecretSettingName() { return Staging() ? kClientSecretStagingSetting : kClientSecretProductionSetting; }

// The process-wide state. Everything but the two once-per-process flags is guarded by the mutex; no call out
// of this file is made while it is held.
struct ClientState {
  std::mutex mutex;
  std::unique_ptr<zorvcore::messaging::SafeMessageListener> shutdownListener;
  bool shutdownHandlerInstalled = false;
  zorvcore::messaging::ScopedConnection userChanged;
  std::optional<Future<UTF8String>> token;
};

// Never destroyed: a late reply or the user-changed signal may still reach it while the process ends.
ClientState& State() {
  static ClientState* const sState = new ClientState;
  return *sState;
}

std::atomic<bool> sEnabled{false};
// Set by the first user notification, so that later ones start no further download.
std::atomic<bool> sDownloadGuard{false};
// Set when the deferred write is promoted, so that a repeated termination message does not promote
// it again.
std::atomic<bool> sPromoted{false};

void LogFlagEvent(const char* value, const UTF8String& name, const UTF8String& status) {
  analytics::SDMEvent event("OPERATIONAL", "Sluvane", "info", "sluvane-feature-flag");
  event.AddSDMData("event", "value", zorvcore::Std8ToUTF8String(value));
  event.AddSDMData("content", "name", name);
  event.AddSDMData("content", "status", status);
  analytics::SDMUsageLogger::LogEvent(event);
}

// A member that must be there with this type; else the reply is malformed.
template <typename T>
const T& Member(const std::shared_ptr<std::any>& object, const char* key) {
  const std::shared_ptr<std::any> value = json::GetVariantInObject(object, key);
  // A missing member throws the same exception as one of the wrong type, so the caller handles
  // both as one kind of malformed reply.
  if (!value) throw std::bad_any_cast();
  return std::any_cast<const T&>(*value);
}

// A text member; missing or of another type counts as the empty text.
UTF8String TextMember(const std::shared_ptr<std::any>& object, const char* key) {
  const std::shared_ptr<std::any> value = json::GetVariantInObject(object, key);
  const UTF8String* text = value ? std::any_cast<UTF8String>(value.get()) : nullptr;
  return text ? *text : UTF8String();
}

// Accepts both integer types the parser may yield: a signed 3600 is returned as it is, while an
// unsigned 9223372036854775808 is capped to 9223372036854775807. A missing ttl or one of another
// type throws, and then nothing of the reply is stored.
std::int64_t SignedTTL(const std::shared_ptr<std::any>& root) {
  const std::shared_ptr<std::any> value = json::GetVariantInObject(root, "ttl");
  if (!value) throw std::bad_any_cast();
  if (const auto* number = std::any_cast<std::int64_t>(value.get())) return *number;
  // An unsigned ttl beyond the signed range still means "far in the future".
  const std::uint64_t number = std::any_cast<std::uint64_t>(*value);
  return number > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(number);
}

void SendRequest(const UTF8String& productKey, const LicenseInfo::LicenseInfoData& record,
                 const UTF8String& token) {
  const ImmutableString url = BuildSluvaneRequestURL(productKey);
  // The origin is read again while building the URL, so it may be empty here even though
  // DownloadSluvane checked it earlier.
  if (url.AsStringView().empty()) return;
  ZORV_TRACE(kTraceLevel, kTraceChannel,
             "Requesting feature flags from " << Setting(OriginSettingName().c_str()) << kRequestPath << "\r\n");
  zorvnet::SecretHeaders secretHeaders;
  // This call also fills secretHeaders, so it has to come before the GET that passes them on.
  const zorvnet::HTTPHeaders headers = BuildSluvaneRequestHeaders(record, token, secretHeaders);
  zorvnet::GET(
      zorvcore::Guid::CreateUnique(),
      [productKey](const zorvcore::Guid& requestId, const std::shared_ptr<zorvnet::Response>& response) {
        OnSluvaneResponse(productKey, kSluvaneSource, requestId, response);
      },
      url, headers, secretHeaders, zorvnet::Configuration());
}

void OnAppState(appstate::AppState state) {
  if (state != appstate::kWillTerminate) return;
  if (!sPromoted.exchange(true)) PromoteDeferredWrite(kSluvaneSource);
  // Declared outside the locked block so that the listener is destroyed only after the mutex is
  // released.
  std::unique_ptr<zorvcore::messaging::SafeMessageListener> listener;
  {
    std::lock_guard lock(State().mutex);
    listener = std::move(State().shutdownListener);
  }
  // Released here, inside its own delivery, which the listener allows.
}

// Takes the user-changed connection out under the lock and disconnects it afterwards, so that
// signal code never runs while the state mutex is held. Without a subscription, which is the case
// when the cache was current at startup, the moved connection holds nothing to disconnect.
void ShutdownHook() {
  if (!sEnabled.load()) return;
  zorvcore::messaging::ScopedConnection connection;
  {
    std::lock_guard lock(State().mutex);
    connection = std::move(State().userChanged);
  }
  connection.Disconnect();
}

const zorvcore::config::InitializerRegistrar sRegistrar(
    "zorvappsupport::sluvane", 4, [] { return StartSluvane(); }, [] { ShutdownHook(); }, [] {},
    {"zorvappsupport::feature", "zorvcore::config", "zorvappsupport::SDMUsageLogger", "zorvnet", "zorvcore::locale"});

}  // namespace

void EnableSluvane(bool enable) { sEnabled.store(enable); }

// Reads the stored values on every call instead of keeping a cache in memory. A cached false is an
// answer too and is returned as such; only a feature without a cached value goes on to
// IsFeatureEnabled.
bool IsFeatureEnabledSluvane(const char* featureId) {
  FeatureCache cache(kSluvaneSource, 0);
  cache.ReadCachedValues();
  if (const std::optional<bool> cached = cache.LookupOverride(featureId)) return *cached;
  return IsFeatureEnabled(featureId);
}

bool StartSluvane() {
  // Being switched off counts as a successful start, so the initializer reports no failure.
  if (!sEnabled.load()) return true;
  InitializeShutdownHandler();
  FeatureCache cache(kSluvaneSource, 0);
  cache.ReadCachedValues();
  const bool expired = cache.IsExpired();
  ZORV_TRACE(kTraceLevel, kTraceChannel,
             "Cached feature flags: " << cache.GetFeatures().size() << (expired ? ", expired" : ", current") << "\r\n");
  // A current cache needs no subscription, and so no download happens in this run.
  if (expired) InstallLicenseInfoCallback();
  // Expired flags are logged as well, since they remain what the cache holds until a new reply is
  // stored.
  for (const CachedFeature& record : cache.GetFeatures()) LogFlagEvent(kEventEnabled, record.mID, record.mPayload);
  return true;
}

void InitializeShutdownHandler() {
  std::lock_guard lock(State().mutex);
  // The flag stays set after OnAppState has released the listener, so a later call does not
  // subscribe again during termination.
  if (State().shutdownHandlerInstalled) return;
  State().shutdownHandlerInstalled = true;
  State().shutdownListener = std::make_unique<zorvcore::messaging::SafeMessageListener>(
      appstate::GetStationID(), std::function<void(appstate::AppState)>(OnAppState),
      zorvcore::messaging::kListenerSubscribeNow);
}

void InstallLicenseInfoCallback() {
  // The callback may run at once, on this thread: no lock is held while it is connected.
  zorvcore::messaging::Connection connection = LicenseInfo::RegisterCurrentUserChangedNotification(
      [](const LicenseInfo::LicenseInfoData&) {
        // The exchange returns the previous value, so exactly one of several concurrent
        // notifications sees false and starts the download.
        if (!sDownloadGuard.exchange(true)) DownloadSluvane();
      },
      true);
  std::lock_guard lock(State().mutex);
  State().userChanged = std::move(connection);
}

// Checks everything the request needs before asking for a token, and gives up quietly without
// product code, signed-in user or settings. The rest runs asynchronously: the token's completion
// sends the request, and OnSluvaneResponse handles the reply.
void DownloadSluvane() {
  if (!zorvcore::config::IsVEKCodeAvailable()) return;
  LicenseInfo::LicenseInfoData record;
  if (!LicenseInfo::GetLicenseInfo(record) || record.mUserGUID.empty()) return;
  // The production client id is checked even in staging, because FetchAccessToken uses it in both
  // environments. In production it is the API key setting as well, so it is simply checked twice.
  for (const std::string& name : {OriginSettingName(), APIKeySettingName(), std::string(kClientIDProductionSetting),
                                  SecretSettingName()}) {
    if (Setting(name.c_str()).empty()) {
      ZORV_TRACE(kTraceLevel, kTraceChannel, "No feature-flag download: the setting " << name << " is empty\r\n");
      return;
    }
  }
  const UTF8String productKey = MakeSluvaneProductKey();
  Future<UTF8String> token;
  {
    std::lock_guard lock(State().mutex);
    // The future is kept for the process, so later calls wait on the same answer instead of
    // requesting another token.
    if (!State().token) State().token.emplace(FetchAccessToken());
    token = *State().token;
  }
  // The key and the user record are captured by value, since the completion may run after this
  // function has returned.
  token.OnCompletionWithExecutor(
      zorvcore::threads::GetDefaultExecutor(), [productKey, record](const Future<UTF8String>& answer) {
        // A failed future carries its result code inside the exception; it is extracted here so
        // that the value is read only after success.
        const zorvcore::Result result =
            answer.HasException() ? zorvcore::config::ExtractResultFromException(answer.GetException()) : 0;
        if (!zorvcore::ResultSucceededWithFaultInjection(result)) {
          ZORV_TRACE(kTraceLevel, kTraceChannel, "QIS access token failed, result: " << result << "\r\n");
          return;
        }
        ZORV_TRACE(kTraceLevel, kTraceChannel, "QIS access token obtained\r\n");
        // Building or sending the request may throw, and the exception is traced here instead of
        // leaving the executor's task.
        try {
          SendRequest(productKey, record, answer.GetValue());
        } catch (const std::exception& error) {
          ZORV_TRACE(kTraceLevel, kTraceChannel, "Feature-flag request not sent: " << error.what() << "\r\n");
        }
      });
}

// Turns the callback interface of the token cache into a future. The callback holds its own copy
// of the promise, so it can answer after this function has returned. A failure becomes an
// exception that carries the result code, which DownloadSluvane extracts again.
Future<UTF8String> FetchAccessToken() {
  const Promise<UTF8String> promise(zorvcore::threads::GetDefaultExecutor());
  const cloudservice::Scopes scopes = cloudservice::GetScopesFromString("openid,MorvexID", ",");
  cloudservice::QISAuthTokenCache::GetInstance()->GetQISAccessToken(
      scopes, ImmutableString(Setting(kClientIDProductionSetting)), ImmutableString(Setting(SecretSettingName().c_str())),
      [promise](zorvcore::Result result, const UTF8String& token) {
        if (zorvcore::ResultSucceededWithFaultInjection(result)) {
          promise.SetValue(token);
        } else {
          promise.SetFailure(zorvcore::zorv_exception("QIS access token request failed", result));
        }
      },
      false);
  return promise.GetFuture();
}

// Staging appends a suffix to the base code: ABC stays ABC in production and becomes ABCBETA in
// staging.
UTF8String MakeSluvaneProductKey() {
  UTF8String productKey = zorvcore::UTF16to8(zorvcore::config::GetBaseVEKCode());
  if (Staging()) productKey += zorvcore::Std8ToUTF8String("BETA");
  return productKey;
}

// For the product key ABC and the language en_US the result is ABC:rev1:WIN:en_US. The same text
// is sent as parameter p and looked up in the reply, so a change to the format affects both sides.
// If the application language changes in between, the lookup uses a different key from the one
// requested.
UTF8String MakeSluvaneClientKey(const UTF8String& productKey) {
  return productKey + zorvcore::Std8ToUTF8String(":rev1") + zorvcore::Std8ToUTF8String(":WIN:") +
         zorvcore::UTF16to8(zorvcore::Locale::ApplicationLanguage());
}

SluvaneQueryParameters BuildSluvaneQueryParameters(const UTF8String& productKey) {
  SluvaneQueryParameters parameters;
  parameters.emplace_back(ImmutableString("p"), MakeSluvaneClientKey(productKey));
  parameters.emplace_back(ImmutableString("meta"), zorvcore::Std8ToUTF8String("true"));
  analytics::SDMEvent::DataMap metadata;
  analytics::SDMEvent::AddCommonMetadata(metadata, analytics::kUseAutomaticLabelling, nullptr);
  for (const auto& [key, value] : metadata) {
    if (key == "event.category" || key == "event.device_guid" || key == "source.name") continue;
    // The rename comes before the dots are replaced, so source.os_version ends up as
    // zorv_source_os_version_v2. Other keys only get the prefix and underscores.
    std::string name = key == "source.os_version" ? std::string("source.os_version_v2") : key;
    for (char& c : name) {
      if (c == '.') c = '_';
    }
    parameters.emplace_back(ImmutableString("zorv_" + name), value);
  }
  return parameters;
}

ImmutableString BuildSluvaneRequestURL(const UTF8String& productKey) {
  const std::string origin = Setting(OriginSettingName().c_str());
  if (origin.empty()) return ImmutableString();
  zorvnet::FormFields fields;
  for (const auto& [name, value] : BuildSluvaneQueryParameters(productKey)) fields.emplace_back(name, value);
  // The path already ends in a question mark, so the quoted fields follow directly.
  return ImmutableString(origin + kRequestPath + zorvcore::UTF8ToStd8String(zorvnet::QuoteURL(fields)));
}

zorvnet::HTTPHeaders BuildSluvaneRequestHeaders(const LicenseInfo::LicenseInfoData& userRecord,
                                                const UTF8String& token, zorvnet::SecretHeaders& secretHeaders) {
  zorvnet::HTTPHeaders headers;
  headers.emplace(ImmutableString("x-api-key"), ImmutableString(Setting(APIKeySettingName().c_str())));
  // The token goes into the separate secret headers and never into the returned ones, so callers
  // must pass both to the request.
  secretHeaders.emplace_back(zorvnet::kHEADER_AUTHORIZATION, zorvnet::kBearerTokenPrefix + token);
  headers.emplace(ImmutableString("x-morvex-uuid"), ImmutableString(userRecord.mUserGUID));
  return headers;
}

void OnSluvaneResponse(const UTF8String& productKey, const UTF8String& source, const zorvcore::Guid&,
                       const std::shared_ptr<zorvnet::Response>& response) {
  try {
    // A missing response counts as status 0 and so takes the same error path as an HTTP failure.
    const std::int32_t status = response ? response->GetStatus() : 0;
    if (status != 200) {
      ZORV_TRACE(kTraceLevel, kTraceChannel, "Feature-flag reply refused, status " << status << "\r\n");
      LogFlagEvent(kEventError, analytics::SDMEvent::GetSDMDataNoneMagicValue(),
                   analytics::SDMEvent::GetSDMDataNoneMagicValue());
      return;
    }
    try {
      ParsePayload(productKey, source, response->GetPayloadAsUTF8String());
    } catch (const std::exception& error) {
      // Dropped without the error event, which reports a status other than 200.
      ZORV_TRACE(kTraceLevel, kTraceChannel, "Feature-flag reply malformed: " << error.what() << "\r\n");
    }
  } catch (...) {
    ZORV_ASSERT_MSG(false, "Exception caught in zorvappsupport::feature::OnSluvaneResponse");
  }
}

// Stores a reply completely or not at all. Flags collect in a local cache that is handed over in
// the last step, so an exception on the way leaves the earlier deferred write in place. Test-flag
// events logged before the exception are not taken back.
void ParsePayload(const UTF8String& productKey, const UTF8String& source, const UTF8String& payload) {
  if (payload.size() > kMaxSluvaneReplyBytes) throw std::length_error("feature-flag reply too long");
  FeatureCache cache(source, 1);
  const std::shared_ptr<std::any> root = json::JSONParseOrThrow(zorvcore::UTF8StringView(payload));
  const std::shared_ptr<std::any> clients = json::GetVariantInObject(root, "clients");
  const std::shared_ptr<std::any> client = json::GetVariantInObject(clients, MakeSluvaneClientKey(productKey));
  const auto& releases = Member<json::grammar::array>(client, "releases");
  bool found[2] = {false, false};
  std::size_t flags = 0;
  std::size_t skipped = 0;
  for (const json::grammar::value& release : releases) {
    for (const json::grammar::value& entry : Member<json::grammar::array>(release, "meta")) {
      // Counts entries across all releases, including skipped ones and test flags. Exactly
      // kMaxSluvaneFlags entries are accepted; the next one rejects the whole reply.
      if (++flags > kMaxSluvaneFlags) throw std::length_error("feature-flag reply holds too many flags");
      const UTF8String name = TextMember(entry, "k");
      bool decoded = false;
      UTF8String flagPayload = zorvcore::utility::DecodeBinaryDataFromUTF8String(TextMember(entry, "v"), &decoded);
      if (flagPayload.size() > kMaxSluvanePayloadBytes) throw std::length_error("feature-flag payload too long");
      // An undecodable value or unusable name costs only this flag, whereas an oversized payload
      // above rejects the entire reply.
      if (!decoded || !IsStorableFeatureID(name)) {
        ++skipped;
        continue;
      }
      bool isTestFlag = false;
      for (int i = 0; i < 2; ++i) {
        if (zorvcore::AsStringView(name) == kTestFlags[i]) {
          LogFlagEvent(kEventEnabled, name, flagPayload);
          found[i] = true;
          isTestFlag = true;
        }
      }
      if (!isTestFlag) cache.AddFeature(name, std::move(flagPayload), kOverride);
    }
  }
  // Runs after all releases, because a test flag may appear in any of them. One whose value could
  // not be decoded was skipped above and is reported as disabled too.
  for (int i = 0; i < 2; ++i) {
    if (!found[i]) {
      LogFlagEvent(kEventDisabled, zorvcore::Std8ToUTF8String(kTestFlags[i]),
                   analytics::SDMEvent::GetSDMDataNoneMagicValue());
    }
  }
  // Reads the ttl before the hand-over, so that a reply without a valid one throws while nothing
  // has been stored yet.
  cache.SetSignedExpiry(SignedTTL(root));
  if (skipped != 0) {
    ZORV_TRACE(kTraceLevel, kTraceChannel, "Skipped " << skipped << " feature flags with an unusable name or value\r\n");
  }
  ZORV_TRACE(kTraceLevel, kTraceChannel, "Storing " << cache.GetFeatures().size() << " feature flags\r\n");
  ReplaceDeferredWrite(cache);
}

void ResetSluvaneForTesting() {
  sEnabled.store(false);
  sDownloadGuard.store(false);
  sPromoted.store(false);
  // Both objects are declared outside the locked block, so their destructors run after the mutex
  // is released. Clearing the token makes the next download fetch a new one.
  std::unique_ptr<zorvcore::messaging::SafeMessageListener> listener;
  zorvcore::messaging::ScopedConnection connection;
  {
    std::lock_guard lock(State().mutex);
    listener = std::move(State().shutdownListener);
    connection = std::move(State().userChanged);
    State().shutdownHandlerInstalled = false;
    State().token.reset();
  }
}

}  // namespace zorvappsupport::feature
