/*
 * Sends refresh, logout and profile requests to the QIS service and turns the answers into a
 * QISResponse for the caller's callback. Each call fills in missing arguments from debug settings
 * or built-in defaults, traces the request, and hands it with a new id to the global processor.
 * Refresh and logout go through PostForm as form bodies, while profile builds a GET of its own.
 * The completion then parses the answer or not, depending on the operation, and calls the
 * callback. A nil id returned to the caller means the request did not start.
 */
#include "zorvappsupport/http/SyncAuthenticationQIS.h"

#include <exception>
#include <map>
#include <string>
#include <string_view>

#include <zorvcore/Assert.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Localizer.h>
#include <zorvcore/Trace.h>
#include <zorvnet/HTTPConstants.h>
#include <zorvnet/Redaction.h>
#include <zorvnet/StatusCode.h>
#include <zorvnet/URL.h>

namespace zorvappsupport {

using zorvcore::Guid;
using zorvcore::ImmutableString;
using zorvcore::UTF8String;

// Last choice for server and redirect: a non-empty argument wins, then the debug setting of the
// same name, then these values. The server values must not end in a slash, because paths such as
// "/token/v1" are appended as they are.
const ImmutableString kQIS_GM_SERVER("https://qis.morvex.com/qis");
const ImmutableString kQIS_GM_SERVER_REDIRECT("https://account.morvex.com");
const ImmutableString kQIS_STAGE_SERVER("https://qis-stage.morvex.com/qis");
const ImmutableString kQIS_STAGE_SERVER_REDIRECT("https://account-stage.morvex.com");

// Names of debug settings, not the values themselves. They have no built-in fallback, so a refresh
// without a matching argument or setting is refused. The id is shared by both schemes, while the
// secret has one setting per scheme.
const char* const kZORV_QIS_CLIENT_ID = "kZORV_QIS_CLIENT_ID";
const char* const kZORV_QIS_CLIENT_SECRET_GM = "kZORV_QIS_CLIENT_SECRET_GM";
const char* const kZORV_QIS_CLIENT_SECRET_STAGE = "kZORV_QIS_CLIENT_SECRET_STAGE";

namespace {

constexpr const char* kTraceChannel = "QIS";
constexpr int kTraceLevelFailure = 1;
constexpr int kTraceLevelDetail = 8;

constexpr const char* kAuthenticationDenied =
    "$$$/zorvappsupport/QIS/AuthenticationDenied=You do not have access to this service. Contact your IT "
    "administrator to gain access or sign in with an Morvex ID.";
constexpr const char* kAuthenticationFailed =
    "$$$/zorvappsupport/QIS/AuthenticationFailed=Authentication failed. Check network connection, Morvex ID, and "
    "password. Please try again.";

// Picks the name used in traces, the completion handler in PostForm, and whether HandleQISResponse
// insists on an access token.
enum class Operation { kRefresh, kLogout, kProfile };

const char* OperationName(Operation operation) {
  switch (operation) {
    case Operation::kRefresh:
      return "Refresh";
    case Operation::kLogout:
      return "Logout";
    case Operation::kProfile:
      return "Profile";
  }
  // Reached only by a value outside the enumerators. Leaving out a default case lets compilers
  // warn when a new enumerator has no name here.
  return "";
}

// The service's error codes that get a message of their own; built once, on first use.
const std::map<std::string, const char*, std::less<>>& ErrorMessages() {
  // The transparent comparator std::less<> lets find() take a string_view without building a
  // std::string. Initialization of a local static is thread-safe, and the map is const afterwards,
  // so completions on several threads can read it together.
  static const std::map<std::string, const char*, std::less<>> messages = {
      {"access_denied_non_t1", kAuthenticationDenied},
      {"ride_MorvexID_subs_actreq", kAuthenticationDenied},
  };
  return messages;
}

UTF8String U8(std::string_view text) { return zorvcore::Std8ToUTF8String(std::string(text)); }

// `given`, else the setting `name`, else `fallback`.
UTF8String GivenOrSetting(const UTF8String& given, const char* name, std::string_view fallback = {}) {
  // An empty argument counts as not given, so a caller cannot use one to force an empty value past
  // the setting.
  if (!given.empty()) return given;
  return U8(zorvcore::debug::DebugDatabase::Instance().GetEntry(name, fallback));
}

// Every scheme other than staging gets the GM server, so a scheme added later would land there too
// unless it is handled here.
UTF8String ServerURL(QISAuth_Scheme scheme, const UTF8String& given) {
  return scheme == kQISAuthSchemeStaging ? GivenOrSetting(given, "kQIS_STAGE_SERVER", kQIS_STAGE_SERVER.AsStringView())
                                         : GivenOrSetting(given, "kQIS_GM_SERVER", kQIS_GM_SERVER.AsStringView());
}

// Only the URL's place, never its query: that carries tokens.
void TraceRequest(Operation operation, const UTF8String& url, const Guid& requestID) {
  ZORV_TRACE(kTraceLevelDetail, kTraceChannel,
             OperationName(operation) << ", url: " << zorvnet::RedactURL(zorvcore::AsStringView(url))
                                      << ", requestUID: " << requestID << "\r\n");
}

// The status, the body's length and the answer's fields that carry no secret: bodies hold tokens.
void TraceAnswer(Operation operation, std::int32_t status, std::size_t bodyLength, const QISResponse& answer,
                 const Guid& requestID) {
  // The status alone picks the level: 200 is traced at level 8, 500 at level 1.
  const int level = zorvnet::IsSuccessStatus(status) ? kTraceLevelDetail : kTraceLevelFailure;
  // Checked first so that the text is not put together when nobody would see it.
  if (!zorvcore::debug::TraceEnabled(kTraceChannel, level)) return;
  zorvcore::oUTF8StringStream text;
  text << OperationName(operation) << ", status_code: " << status << ", body length: " << bodyLength;
  if (!answer.error.empty()) text << ", error: " << answer.error;
  if (!answer.token_type.empty()) text << ", token_type: " << answer.token_type;
  // Zero is taken as "not in the answer" and left out of the text.
  if (answer.expires_in != 0) text << ", expires_in: " << answer.expires_in;
  text << ", requestUID: " << requestID << "\r\n";
  zorvcore::debug::Trace(level, kTraceChannel, text.str());
}

// Lets a callback see an exception as an ordinary failed response, with the exception's text as
// payload. The text is copied because what() points into the exception object, which is gone once
// the catch block ends.
std::shared_ptr<zorvnet::Response> MakeFailureResponse(const char* what) {
  return std::make_shared<zorvnet::Response>(zorvnet::kStatusInternalError, zorvnet::ResponseHeaders(),
                                             zorvcore::utility::RecycledMemory::CreateCopy(std::string_view(what)));
}

// A missing response reads as empty text here and as an internal error in StatusOf, so the
// handlers need no null check of their own before taking the failure path.
UTF8String PayloadText(const std::shared_ptr<zorvnet::Response>& response) {
  return response ? response->GetPayloadAsUTF8String() : UTF8String();
}

std::int32_t StatusOf(const std::shared_ptr<zorvnet::Response>& response) {
  return response ? response->GetStatus() : zorvnet::kStatusInternalError;
}

// Reads a refresh or profile answer and hands it to the callback.
void HandleQISResponse(Operation operation, QISAuth_Scheme scheme, const QISCallback& callback,
                       const Guid& requestID, const std::shared_ptr<zorvnet::Response>& response) {
  // Declared outside the try so that the catch block can still hand over whatever was parsed
  // before the exception.
  QISResponse answer;
  try {
    const std::int32_t status = StatusOf(response);
    const UTF8String body = PayloadText(response);
    if (zorvnet::IsSuccessStatus(status)) {
      ZORV_ASSERT_MSG(response && response->GetPayload() && response->GetPayload()->GetSize() > 0,
                      "inResponse->GetPayload() && inResponse->GetPayload()->Size() > 0");
      // With an empty body the record stays at its defaults. A refresh then fails the token check
      // below, while a profile reaches the callback with no error message set.
      if (!body.empty()) QISDeserializeResponse(body, answer);
      // Profile answers are exempt because they need not bring a token. Logout never gets here,
      // since PostForm sends it to HandleQISLogout, so in practice this tests refresh only.
      if (operation != Operation::kProfile && answer.access_token.empty()) {
        // A token answer without a token is a failed sign-in, whatever its status says.
        ZORV_ASSERT_MSG(!answer.access_token.empty(), "!qisResp.access_token.empty()");
        answer.errorMessage = zorvcore::config::Localizer::Get().Localize(kAuthenticationFailed);
      }
    } else {
      // A response zorvnet made itself (no server answered) carries its own error text, not the service's JSON.
      if (status >= zorvnet::kStatusContinue) QISDeserializeResponse(body, answer);
      // A known code gets its own message: "access_denied_non_t1" finds the denied text. An
      // unknown code gets the general failure text, and so does an unparsed body, whose error
      // field is still empty.
      const auto& messages = ErrorMessages();
      const auto found = messages.find(zorvcore::AsStringView(answer.error));
      answer.errorMessage =
          zorvcore::config::Localizer::Get().Localize(found != messages.end() ? found->second : kAuthenticationFailed);
    }
    // Still inside the try, so an exception while tracing also ends in the failure response
    // instead of leaving the caller without a callback.
    TraceAnswer(operation, status, body.size(), answer, requestID);
  } catch (const std::exception& error) {
    ZORV_TRACE(kTraceLevelFailure, kTraceChannel,
               "HandleQISResponse: Unexpected error: " << error.what() << ", requestUID: " << requestID << "\r\n");
    callback(scheme, answer, MakeFailureResponse(error.what()));
    // Without this return the callback would run a second time below.
    return;
  }
  // Outside the try, so an exception thrown by the callback itself is not caught above and cannot
  // cause a second call. The response may be null here, and the callback has to allow for that.
  callback(scheme, answer, response);
}

// A logout answer is never read: the callback gets an empty record and the response as received.
void HandleQISLogout(QISAuth_Scheme scheme, const QISCallback& callback, const Guid& requestID,
                     const std::shared_ptr<zorvnet::Response>& response) {
  try {
    // Only the status and the body's length reach the trace; the empty record adds no fields. The
    // caller has to judge success by the response's status, because no error message is filled in
    // for a logout.
    TraceAnswer(Operation::kLogout, StatusOf(response), PayloadText(response).size(), QISResponse(), requestID);
  } catch (const std::exception& error) {
    ZORV_TRACE(kTraceLevelFailure, kTraceChannel,
               "HandleQISLogout: Unexpected error: " << error.what() << ", requestUID: " << requestID << "\r\n");
    callback(scheme, QISResponse(), MakeFailureResponse(error.what()));
    return;
  }
  callback(scheme, QISResponse(), response);
}

// POSTs the fields as a form body; a nil id when the request does not start.
Guid PostForm(Operation operation, QISAuth_Scheme scheme, const QISCallback& callback, const UTF8String& url,
              const zorvnet::FormFields& fields) {
  const auto processor = GetGlobalSyncProcessor();
  // One id follows the request through the trace, the processor and the completion, and is also
  // what the caller gets back to match or cancel it.
  const Guid requestID = Guid::CreateUnique();
  TraceRequest(operation, url, requestID);
  const zorvnet::HTTPHeaders headers = {
      {zorvnet::kHEADER_CONTENT_TYPE, zorvnet::kHEADER_CONTENT_TYPE_APPLICATION_WWW_FORM_URLENCODED}};
  const zorvnet::Body body = zorvcore::utility::RecycledMemory::CreateCopy(zorvnet::QuoteURL(fields));
  // Captures by value because the completion can run after PostForm has returned, when its
  // reference parameters may be gone.
  const zorvnet::http::CompletionFunction onDone =
      [operation, scheme, callback](const Guid& id, const std::shared_ptr<zorvnet::Response>& response) {
        if (operation == Operation::kLogout) {
          HandleQISLogout(scheme, callback, id, response);
        } else {
          HandleQISResponse(operation, scheme, callback, id, response);
        }
      };
  // A null processor and a refused request look the same to the caller: a nil id. This function
  // does not call the callback itself in either case.
  if (!processor || !processor->POST(requestID, onDone, ImmutableString(url), body, headers, {})) return Guid();
  return requestID;
}

}  // namespace

// Asked anew for every request and tested for null by both users, so nothing here holds on to a
// processor between requests.
std::shared_ptr<zorvnet::http::RequestProcessor> GetGlobalSyncProcessor() {
  return zorvnet::http::GetGlobalRequestProcessor();
}

// Settles each value by the argument, setting, fallback order before anything is sent. Redirect
// and secret follow the scheme just as the server does. The refresh token is passed on unchecked,
// so an empty one is left for the service to reject.
Guid QISRefreshAuthenticate(QISAuth_Scheme scheme, const QISCallback& callback, const UTF8String& refreshToken,
                            const UTF8String& serverURL, const UTF8String& redirectURL, const UTF8String& clientID,
                            const UTF8String& clientSecret) {
  const bool staging = scheme == kQISAuthSchemeStaging;
  const UTF8String server = ServerURL(scheme, serverURL);
  const UTF8String redirect =
      staging ? GivenOrSetting(redirectURL, "kQIS_STAGE_SERVER_REDIRECT", kQIS_STAGE_SERVER_REDIRECT.AsStringView())
              : GivenOrSetting(redirectURL, "kQIS_GM_SERVER_REDIRECT", kQIS_GM_SERVER_REDIRECT.AsStringView());
  const UTF8String id = GivenOrSetting(clientID, kZORV_QIS_CLIENT_ID);
  const UTF8String secret =
      GivenOrSetting(clientSecret, staging ? kZORV_QIS_CLIENT_SECRET_STAGE : kZORV_QIS_CLIENT_SECRET_GM);
  // Refused before a request exists: the caller gets a nil id and the callback is not called.
  if (id.empty() || secret.empty()) {
    ZORV_TRACE(kTraceLevelFailure, kTraceChannel, "Refresh: refused, no client id or client secret is set\r\n");
    return Guid();
  }
  const zorvnet::FormFields fields = {
      {ImmutableString("client_id"), id},
      {ImmutableString("client_secret"), secret},
      {ImmutableString("grant_type"), U8("refresh_token")},
      {ImmutableString("scope"), U8("openid")},
      {ImmutableString("redirect_uri"), redirect},
      {ImmutableString("refresh_token"), refreshToken},
  };
  // A server ending in "/qis" gives a URL ending in "/qis/token/v1".
  return PostForm(Operation::kRefresh, scheme, callback, server + U8("/token/v1"), fields);
}

// Needs no client id or secret, so unlike a refresh it has no refusal of its own; a nil id can
// only come from PostForm.
Guid QISLogout(QISAuth_Scheme scheme, const QISCallback& callback, const UTF8String& token,
               const UTF8String& serverURL) {
  const zorvnet::FormFields fields = {
      {ImmutableString("token_type"), U8("device_token")},
      {ImmutableString("token"), token},
      {ImmutableString("cascading"), U8("all")},
  };
  return PostForm(Operation::kLogout, scheme, callback, ServerURL(scheme, serverURL) + U8("/invalidate_token/v1"),
                  fields);
}

// Takes no server argument: the empty value passed to ServerURL leaves the choice to the setting
// or the built-in default. The answer goes through HandleQISResponse, so failures get the same
// localized messages as a refresh.
Guid QISProfile(QISAuth_Scheme scheme, const UTF8String& token, const QISCallback& callback) {
  const auto processor = GetGlobalSyncProcessor();
  const Guid requestID = Guid::CreateUnique();
  const UTF8String url = ServerURL(scheme, {}) + U8("/profile/v1");
  TraceRequest(Operation::kProfile, url, requestID);
  const zorvnet::http::CompletionFunction onDone = [scheme, callback](const Guid& id,
                                                                      const std::shared_ptr<zorvnet::Response>& response) {
    HandleQISResponse(Operation::kProfile, scheme, callback, id, response);
  };
  // The token travels in the request's secret query, so that it is never interned with the URL.
  zorvnet::http::Request request = zorvnet::http::MakeRequest(zorvnet::http::Verb::kGET, requestID, ImmutableString(url), {}, {});
  // Encoding keeps characters such as "&" or "+" in the token from being read as query syntax.
  // This is set after TraceRequest ran, and the traced URL never contains it.
  request.mSecretQuery = U8("bearer_token=") + zorvnet::http::URLEncode(token);
  if (!processor || !processor->SendRequest(request, onDone)) return Guid();
  return requestID;
}

}  // namespace zorvappsupport
