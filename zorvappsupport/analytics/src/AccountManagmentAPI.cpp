/*
 * Asks a user-data service whether the current user's data may be tracked as "PII" and reports the
 * answer through one callback. IssueFetchUserTrackingRequest checks the client secret and asks the
 * token cache for an access token; OnToken then builds the URL and headers and starts the GET;
 * CompletionHelper turns the response into a code and a bool. The callback is copied from step to
 * step, because each step can run after the previous one has returned. The JSONConvert functions
 * at the end give CompletionHelper its parser.
 */
#include "zorvappsupport/analytics/AccountManagmentAPI.h"

#include <zorvcore/Assert.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Errors.h>
#include <zorvcore/Log.h>
#include <zorvcore/Trace.h>
#include <zorvnet/Configuration.h>
#include <zorvnet/HTTPConstants.h>
#include <zorvnet/Requests.h>
#include <zorvnet/Response.h>

#include <string>

#include "zorvappsupport/analytics/src/AccountManagmentAPIInternal.h"
#include "zorvappsupport/cloudservice/QISAuthTokenCache.h"
#include "zorvappsupport/cloudservice/ServiceClientUtils.h"
#include "zorvappsupport/cloudservice/StagingEnvironment.h"
#include "zorvappsupport/licenseinfo/LicenseInfo.h"

namespace zorvappsupport::analytics {
namespace {

using zorvcore::ImmutableString;
using zorvcore::UTF8String;

constexpr const char* kTraceChannel = "zorvappsupport.analytics.IssueFetchUserTrackingFlag";
constexpr int kTraceLevel = 8;
constexpr std::size_t kTracedFlagBytes = 64;

const ImmutableString kTokenHeader("Access-Token");
const ImmutableString kUserHeader("user-guid");
const ImmutableString kRequestPath("fetch_user_tracking_flag");
const ImmutableString kClientID("ZORV-PIIP");

#define USER_TRACKING_TRACE(message) ZORV_TRACE(kTraceLevel, kTraceChannel, message << "\r\n")

// Picks between the two setting names on each call, so a switch to or from staging takes effect at
// the next lookup without any cached value to reset.
std::string Setting(const char* production, const char* staging) {
  return zorvcore::debug::DebugDatabase::Instance().GetEntry(cloudservice::GetIsStagingEnvironment() ? staging
                                                                                                     : production);
}

// Three lower-case letters or digits, a hyphen, then 32 letters, digits, "_" or "-".
bool IsWellFormedSecret(const std::string& secret) {
  // 36 is 3 + 1 + 32. The size test comes first so that secret[3] exists when it is read, which
  // also covers the empty string.
  if (secret.size() != 36 || secret[3] != '-') return false;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    const char c = secret[i];
    const bool digit = c >= '0' && c <= '9';
    const bool lower = c >= 'a' && c <= 'z';
    // Index 3, the hyphen, fails neither branch because it was tested above. "Ab1-" followed by 32
    // digits is rejected at index 0, as upper case is accepted from index 4 on only.
    if (i < 3 ? !(digit || lower) : i > 3 && !(digit || lower || (c >= 'A' && c <= 'Z') || c == '_' || c == '-')) {
      return false;
    }
  }
  return true;
}

// The server's flag as a trace may show it: at most 64 bytes, control characters as "?".
std::string TraceableFlag(const UTF8String& flag) {
  // Cutting before converting bounds the work however long the server's text is.
  std::string text = zorvcore::UTF8ToStd8String(flag.substr(0, kTracedFlagBytes));
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return text;
}

// The pointer form of any_cast gives null on a type mismatch instead of throwing, so a missing
// member and one holding, say, a number both come back as an empty string.
UTF8String MemberText(const std::any& object, const char* name) {
  const auto value = zorvcore::serialization::GetVariantInObject(object, name);
  if (!value) return {};
  const auto* text = std::any_cast<UTF8String>(value.get());
  return text ? *text : UTF8String();
}

// Second step, run with the token cache's result. A failed token request passes its own code to
// the callback, while a GET that does not start reports eUnknown.
void OnToken(zorvcore::Result code, const UTF8String& token, const std::function<void(int, bool)>& callback) {
  const zorvcore::Guid requestID = zorvcore::Guid::CreateUnique();
  if (!zorvcore::ResultSucceededWithFaultInjection(code)) {
    callback(code, false);
    USER_TRACKING_TRACE("FAILED API to GetQISAccessToken");
    return;
  }
  USER_TRACKING_TRACE("SUCCESSFUL API to GetQISAccessToken");
  const ImmutableString host(Setting("piip.host.production", "piip.host.staging"));
  const ImmutableString url = ComposeURI(zorvnet::kURI_SCHEME_HTTPS, host, std::nullopt, kRequestPath);
  // The user is looked up when the token arrives, not when the request was issued, so the header
  // carries the user known at that moment.
  LicenseInfo::LicenseInfoData user;
  LicenseInfo::GetLicenseInfo(user);
  zorvnet::HTTPHeaders headers;
  headers.emplace(kUserHeader, ImmutableString(zorvcore::UTF8ToStd8String(user.mUserGUID)));
  headers.emplace(zorvnet::kHEADER_ACCEPT, zorvnet::kHEADER_CONTENT_TYPE_APPLICATION_JSON);
  const zorvnet::SecretHeaders secretHeaders{{kTokenHeader, token}};  // never interned
  // The callback is captured by value: the parameter is a reference that may be gone by the time
  // the response comes in.
  const auto onDone = [callback](const zorvcore::Guid& id, const std::shared_ptr<zorvnet::Response>& response) {
    CompletionHelper(id, response, callback);
  };
  // On false this function makes the callback's call itself; on true that duty passes to
  // CompletionHelper.
  if (zorvnet::GET(requestID, onDone, url, headers, secretHeaders, zorvnet::Configuration())) {
    USER_TRACKING_TRACE("GET request STARTED");
  } else {
    callback(zorvcore::eUnknown, false);
    USER_TRACKING_TRACE("GET request FAILED");
  }
}

}  // namespace

// Joins the parts as they are, with no escaping. Host "h", port 8443 and path "a/b" give
// "h:8443/a/b" after the scheme and separator; a path that already starts with "/" gets no second
// one.
zorvcore::ImmutableString ComposeURI(const zorvcore::ImmutableString& scheme, const zorvcore::ImmutableString& host,
                                     std::optional<std::uint32_t> port,
                                     const std::optional<zorvcore::ImmutableString>& path) {
  // An absent path and an empty one are treated alike: the result ends after the host or port,
  // with no trailing slash.
  const std::string_view pathText = path ? zorvcore::AsStringView(path->AsUTF8View()) : std::string_view();
  std::string uri;
  // The spare 20 bytes are for the separator, a colon, up to ten port digits and a slash. This
  // only saves reallocations; a longer result would still be correct.
  uri.reserve(scheme.AsUTF8View().size() + host.AsUTF8View().size() + pathText.size() + 20);
  uri.append(zorvcore::AsStringView(scheme.AsUTF8View()));
  uri.append(zorvcore::AsStringView(zorvnet::kURI_SCHEME_SEPARATOR.AsUTF8View()));
  uri.append(zorvcore::AsStringView(host.AsUTF8View()));
  if (port) uri.append(":").append(std::to_string(*port));
  if (!pathText.empty()) {
    if (pathText.front() != '/') uri.push_back('/');
    uri.append(pathText);
  }
  return zorvcore::ImmutableString(uri);
}

void CompletionHelper(const zorvcore::Guid&, const std::shared_ptr<zorvnet::Response>& response,
                      const std::function<void(int, bool)>& callback) {
  constexpr const char* kFunction = "zorvappsupport::analytics::CompletionHelper";
  // The null test must stay first, since the other two read the response. 200 and 299 pass; 302
  // and 404 end here.
  if (!response || response->GetStatus() < 200 || response->GetStatus() > 299) {
    callback(zorvcore::eUnknown, false);
    USER_TRACKING_TRACE("FAILED API RESPONSE");
    return;
  }
  UserTrackingResponse answer;
  // Only the parsing is inside the try. If the callback calls below were too, an exception thrown
  // by the callback would be taken for a parse failure and the callback would run twice.
  try {
    answer = zorvcore::serialization::Serializer<UserTrackingResponse>::FromUTF8String(response->GetPayloadAsUTF8String());
  } catch (const std::exception& error) {
    callback(zorvcore::eUnknown, false);
    zorvcore::logging::LogException(kFunction);
    zorvcore::debug::DoSimpleAssert(__FILE__, __LINE__, kFunction, "false",
                                    std::string("Failed to parse payload: ") + error.what());
    return;
  } catch (...) {
    callback(zorvcore::eUnknown, false);
    zorvcore::logging::LogException(kFunction);
    zorvcore::debug::DoSimpleAssert(__FILE__, __LINE__, kFunction, "false", std::string_view("Failed to parse payload: "));
    return;
  }
  // The comparison is exact: "pii" or an empty flag gives false. Code 0 means that an answer was
  // read, whichever way the flag went.
  if (answer.mTrackingFlag == zorvcore::Std8ToUTF8String("PII")) {
    callback(0, true);
    USER_TRACKING_TRACE("SUCCESSFUL API RESPONSE, The result is PII");
  } else {
    callback(0, false);
    USER_TRACKING_TRACE("SUCCESSFUL API RESPONSE, The result is " << TraceableFlag(answer.mTrackingFlag));
  }
}

// True means the token request was accepted, not that the flag is known; that comes through the
// callback. With no token cache, or a secret of the wrong form, it returns false without calling
// the callback.
bool IssueFetchUserTrackingRequest(const std::function<void(int, bool)>& callback) {
  const cloudservice::Scopes scopes = cloudservice::GetScopesFromString("piip_read", ",");
  // Starts as a failure so that a missing cache falls through to a false return.
  zorvcore::Result result = zorvcore::eUnknown;
  if (const auto cache = cloudservice::QISAuthTokenCache::GetInstance()) {
    const std::string secret = Setting("piip.client_secret.production", "piip.client_secret.staging");
    if (!IsWellFormedSecret(secret)) {
      // Never quoted: it may be a real secret with a typo.
      const char* problem = secret.empty() ? "The piip.client_secret setting is empty; the request is refused."
                                           : "The piip.client_secret setting is malformed; the request is refused.";
      ZORV_ASSERT_MSG(false, problem);
      return false;
    }
    result = cache->GetQISAccessToken(
        scopes, kClientID, ImmutableString(secret),
        [callback](zorvcore::Result code, const zorvcore::UTF8String& token) { OnToken(code, token, callback); },
        false);
  }
  return zorvcore::ResultSucceededWithFaultInjection(result);
}

}  // namespace zorvappsupport::analytics

namespace zorvcore::serialization {

// Writes all three members even when empty, under the same names that FromJSON reads.
std::any JSONConvert<zorvappsupport::analytics::UserTrackingResponse>::ToJSON(
    const zorvappsupport::analytics::UserTrackingResponse& value) {
  std::any object = MakeJSONObject();
  AddToObject(object, "tracking_flag", value.mTrackingFlag);
  AddToObject(object, "errorCode", value.mErrorCode);
  AddToObject(object, "errorMessage", value.mErrorMessage);
  return object;
}

zorvappsupport::analytics::UserTrackingResponse JSONConvert<zorvappsupport::analytics::UserTrackingResponse>::FromJSON(
    const std::any& json) {
  (void)std::any_cast<const grammar::object&>(json);  // any other kind raises std::bad_any_cast
  // The values fill the struct by position, so their order must match the order in which
  // UserTrackingResponse declares its fields.
  return {zorvappsupport::analytics::MemberText(json, "tracking_flag"),
          zorvappsupport::analytics::MemberText(json, "errorCode"),
          zorvappsupport::analytics::MemberText(json, "errorMessage")};
}

}  // namespace zorvcore::serialization
