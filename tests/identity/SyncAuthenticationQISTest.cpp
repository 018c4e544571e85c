// The identity-service calls against a local server: methods, paths and form fields on the wire, settings for
// the client credentials, answers read into the record with their localized failure texts, and no secret in
// any trace, log record or assertion captured meanwhile.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <zorvcore/Assert.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Log.h>
#include <zorvcore/Trace.h>
#include <zorvnet/StatusCode.h>

#include "LocalServer.h"
#include "zorvappsupport/http/SyncAuthenticationQIS.h"

namespace identitytest {
namespace {

using zorvappsupport::QISAuth_Scheme;
using zorvappsupport::QISResponse;
using zorvcore::Guid;
using zorvcore::UTF8String;
using zorvcore::operator""_u8;
using zorvcore::debug::ScDebugEntry;
using zorvtest::Answer;
using zorvtest::RecordedRequest;

// These values are distinctive so that TearDown can search for the secret ones in captured text
// without chance matches. The two client secrets differ so that a test can tell which one was
// sent.
const std::string kClientID = "test-client-id";
const std::string kSecretGM = "gm-secret-0f1e2d";
const std::string kSecretStage = "stage-secret-9a8b7c";
// Plus, slash, equals and ampersand all change meaning in a form body if sent raw. An ampersand
// would cut the value short and a plus would be read as a space, so a correct round trip proves
// the encoding.
const std::string kRefreshToken = "refresh+token/with=odd&chars";
const std::string kAccessToken = "access-token-5e6f";
const std::string kDeviceToken = "device-token-1a2b";
const std::u16string kDeniedText =
    u"You do not have access to this service. Contact your IT administrator to gain access or sign in with an "
    u"Morvex ID.";
const std::u16string kFailedText =
    u"Authentication failed. Check network connection, Morvex ID, and password. Please try again.";

UTF8String U8(const std::string& text) { return zorvcore::Std8ToUTF8String(text); }

// Holds what the callback received, with the answer copied so it outlives the callback. The
// response is a pointer, and the tests assert that it is set before they read its status.
struct Delivered {
  QISAuth_Scheme scheme = zorvappsupport::kQISAuthSchemeProduction;
  QISResponse answer;
  std::shared_ptr<zorvnet::Response> response;
};

// Waits for the single callback of one call.
class Outcome {
 public:
  // The callback keeps a pointer to this object, so the outcome must stay alive until the call has
  // delivered. A promise takes one value only, and a second delivery would throw, which is why
  // each call gets its own Outcome.
  zorvappsupport::QISCallback Callback() {
    return [this](QISAuth_Scheme scheme, const QISResponse& answer, const std::shared_ptr<zorvnet::Response>& r) {
      mPromise.set_value({scheme, answer, r});
    };
  }
  Delivered Wait() {
    // A promise hands out its future once, so Wait can be called once per outcome.
    auto future = mPromise.get_future();
    EXPECT_EQ(future.wait_for(zorvtest::kWaitLimit), std::future_status::ready);
    return future.get();
  }

 private:
  std::promise<Delivered> mPromise;
};

class SyncAuthenticationQISTest : public ::testing::Test {
 protected:
  // Runs after each test body while the fixture's members still exist, so every test using the
  // fixture also checks for leaked secrets without code of its own.
  void TearDown() override {
    // Everything written while the test ran, traces at every level included, is free of secrets.
    std::string captured = mTraces.Text();
    for (const auto& record : mLogs.Records()) {
      captured += record->message;
      for (const auto& value : record->values) {
        // A log value can hold several types; only the text ones are searched.
        if (const auto* text = std::get_if<UTF8String>(&value.value)) captured += zorvcore::UTF8ToStd8String(*text);
      }
    }
    for (const auto& report : mAsserts.Reports()) {
      captured += report.condition + zorvcore::UTF8ToStd8String(report.message) + report.details;
    }
    // Two shortened forms widen the search. "refresh%2Btoken" catches the refresh token after form
    // encoding, which the raw spelling would miss, and "access-token" catches an access token that
    // was cut or had characters appended.
    for (const std::string& secret : {kSecretGM, kSecretStage, kRefreshToken, kAccessToken, kDeviceToken,
                                      std::string("refresh%2Btoken"), std::string("access-token")}) {
      EXPECT_EQ(captured.find(secret), std::string::npos) << secret << " in: " << captured;
    }
  }

  // The calls append their own paths to this base, so "/qis" becomes "/qis/token/v1" on the wire.
  const std::string Server() const { return mServer.URL("/qis"); }

  // The three empty arguments are redirect address, client id and client secret; left empty, they
  // are filled from the scheme and the settings. The outcome is local, so the wait before
  // returning also keeps it alive for the callback.
  Delivered Refresh(QISAuth_Scheme scheme = zorvappsupport::kQISAuthSchemeProduction) {
    Outcome outcome;
    const Guid id = zorvappsupport::QISRefreshAuthenticate(scheme, outcome.Callback(), U8(kRefreshToken),
                                                           U8(Server()), {}, {}, {});
    EXPECT_FALSE(id.IsNil());
    return outcome.Wait();
  }

  // Members are built in this order and destroyed in reverse. Tracing and the captures are thus in
  // place before the settings and the server exist, and remain until both are gone.
  zorvcore::debug::ScTraceLevel mTraceAll{"*", 10};
  zorvcore::debug::ScTraceCapture mTraces;
  zorvcore::logging::ScLogCapture mLogs;
  zorvcore::debug::ScAssertCapture mAsserts;
  // These supply the client credentials whenever a call passes none. Production reads the GM
  // secret and staging the stage secret.
  ScDebugEntry mClientID{zorvappsupport::kZORV_QIS_CLIENT_ID, kClientID};
  ScDebugEntry mSecretGM{zorvappsupport::kZORV_QIS_CLIENT_SECRET_GM, kSecretGM};
  ScDebugEntry mSecretStage{zorvappsupport::kZORV_QIS_CLIENT_SECRET_STAGE, kSecretStage};
  zorvtest::LocalServer mServer;
};

TEST_F(SyncAuthenticationQISTest, RefreshPostsItsSecretsAsAFormBody) {
  mServer.Script("/qis/token/v1", {200, R"({"access_token":")" + kAccessToken +
                                            R"(","expires_in":86400000,"token_type":"bearer","refresh_token":"r2"})"});
  const Delivered delivered = Refresh();
  ASSERT_TRUE(delivered.response);
  EXPECT_EQ(delivered.response->GetStatus(), 200);
  EXPECT_EQ(delivered.answer.access_token, U8(kAccessToken));
  EXPECT_EQ(delivered.answer.expires_in, 86400000);
  EXPECT_TRUE(delivered.answer.errorMessage.empty());

  const auto requests = mServer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/qis/token/v1");  // nothing in the query
  EXPECT_EQ(request.Header("content-type"), "application/x-www-form-urlencoded");
  // The whole map is compared, so an additional or repeated field fails as surely as an absent
  // one. The target above has no query, so these fields can only have come from the body, and the
  // refresh token is compared in its decoded form.
  const std::multimap<std::string, std::string> expected = {
      {"client_id", kClientID},          {"client_secret", kSecretGM},
      {"grant_type", "refresh_token"},   {"scope", "openid"},
      {"redirect_uri", zorvappsupport::kQIS_GM_SERVER_REDIRECT.ToStdString()},
      {"refresh_token", kRefreshToken},
  };
  EXPECT_EQ(request.params, expected);
  EXPECT_EQ(request.body.find("client_id="), 0u) << request.body;
  // The traces are on and captured, so the secret checks of TearDown read them.
  const std::string traces = mTraces.Text("QIS");
  EXPECT_NE(traces.find("Refresh, url: " + Server() + "/token/v1, requestUID: "), std::string::npos) << traces;
  EXPECT_NE(traces.find("Refresh, status_code: 200, body length: "), std::string::npos) << traces;
}

TEST_F(SyncAuthenticationQISTest, StagingUsesTheStagingSecretAndGivenTextsWin) {
  mServer.Script("/qis/token/v1", {200, R"({"access_token":")" + kAccessToken + R"("})"});
  // The first call passes no texts of its own, so it shows the staging defaults that the second
  // call then overrides.
  EXPECT_EQ(Refresh(zorvappsupport::kQISAuthSchemeStaging).scheme, zorvappsupport::kQISAuthSchemeStaging);

  Outcome outcome;
  // The GM secret is given under the staging scheme on purpose: it differs from the stage secret,
  // so its arrival shows that the argument won over the setting.
  zorvappsupport::QISRefreshAuthenticate(zorvappsupport::kQISAuthSchemeStaging, outcome.Callback(), U8(kRefreshToken),
                                         U8(Server()), "https://given.example.com"_u8, "given-id"_u8, U8(kSecretGM));
  outcome.Wait();

  // The first call was waited for before the second began, so the recorded order is fixed: 0 used
  // the defaults and 1 the given texts.
  const auto requests = mServer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto field = [](const RecordedRequest& r, const std::string& name) { return r.params.find(name)->second; };
  EXPECT_EQ(field(requests[0], "client_secret"), kSecretStage);
  EXPECT_EQ(field(requests[0], "client_id"), kClientID);
  EXPECT_EQ(field(requests[0], "redirect_uri"), zorvappsupport::kQIS_STAGE_SERVER_REDIRECT.ToStdString());
  EXPECT_EQ(field(requests[1], "client_secret"), kSecretGM);
  EXPECT_EQ(field(requests[1], "client_id"), "given-id");
  EXPECT_EQ(field(requests[1], "redirect_uri"), "https://given.example.com");
}

TEST_F(SyncAuthenticationQISTest, RefreshWithoutClientCredentialsIsRefused) {
  // One credential is taken away per pass while the other stays set, so each is shown to be
  // required by itself. The secret is the GM one because the call uses the production scheme.
  for (const char* setting : {zorvappsupport::kZORV_QIS_CLIENT_ID, zorvappsupport::kZORV_QIS_CLIENT_SECRET_GM}) {
    SCOPED_TRACE(setting);
    // An empty optional makes the setting absent, overriding the value from the fixture for this
    // pass.
    ScDebugEntry cleared(setting, std::nullopt);
    bool called = false;
    // A plain flag replaces the usual Outcome because a refused call delivers nothing, and a wait
    // would have no end to reach.
    const Guid id = zorvappsupport::QISRefreshAuthenticate(
        zorvappsupport::kQISAuthSchemeProduction,
        [&](QISAuth_Scheme, const QISResponse&, const std::shared_ptr<zorvnet::Response>&) { called = true; },
        U8(kRefreshToken), U8(Server()), {}, {}, {});
    // A refusal shows only in the nil id. A caller has to check it, since no callback will report
    // the failure later.
    EXPECT_TRUE(id.IsNil());
    EXPECT_FALSE(called);
  }
  EXPECT_TRUE(mServer.Requests().empty());
}

TEST_F(SyncAuthenticationQISTest, RefreshAnswersAndTheirFailureTexts) {
  struct Case {
    std::string name;
    Answer answer;
    int status;
    std::string error;
    std::u16string message;
    std::size_t asserts;
  };
  // The message follows the error code, not the status: both "denied" and "no error" are 401, but
  // only the first gets the access text. Assertions mark answers that break the protocol. HTML
  // adds one from the JSON reader, and a 200 without a token adds one although its JSON is fine.
  // An empty 200 adds two, neither from the reader, which accepts empty text quietly. An ordinary
  // refusal or a dropped connection adds none.
  const std::vector<Case> cases = {
      {"denied", {401, R"({"error":"access_denied_non_t1"})"}, 401, "access_denied_non_t1", kDeniedText, 0},
      {"subscription", {403, R"({"error":"ride_MorvexID_subs_actreq"})"}, 403, "ride_MorvexID_subs_actreq",
       kDeniedText, 0},
      {"other error", {400, R"({"error":"invalid_grant","access_token":")" + kAccessToken + R"("})"}, 400,
       "invalid_grant", kFailedText, 0},
      {"no error", {401, ""}, 401, "", kFailedText, 0},
      {"not json", {502, "<html>bad gateway " + kAccessToken + "</html>", "text/html"}, 502, "", kFailedText, 1},
      {"200 without token", {200, R"({"token_type":"bearer"})"}, 200, "", kFailedText, 1},
      {"200 empty", {200, ""}, 200, "", kFailedText, 2},
      {"dropped", {.status = 200, .drop = true}, zorvnet::kStatusTransportFailure, "", kFailedText, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture belongs to the fixture and counts across passes, so it is reset to make each
    // number apply to one case.
    mAsserts.Clear();
    // Scripting the same path again replaces the answer of the previous case.
    mServer.Script("/qis/token/v1", c.answer);
    const Delivered delivered = Refresh();
    ASSERT_TRUE(delivered.response);
    EXPECT_EQ(delivered.response->GetStatus(), c.status);
    EXPECT_EQ(delivered.answer.error, U8(c.error));
    EXPECT_EQ(delivered.answer.errorMessage, c.message);
    // The last assertion is printed on a mismatch, with a check first because there may be none.
    EXPECT_EQ(mAsserts.Count(), c.asserts) << (mAsserts.Last() ? mAsserts.Last()->condition + " " + zorvcore::UTF8ToStd8String(mAsserts.Last()->message) : "");
  }
}

TEST_F(SyncAuthenticationQISTest, LogoutPostsTheDeviceTokenAndDeliversTheResponseAsReceived) {
  // Logout does not interpret the answer. The token in the body stays unread, and even a 500
  // brings no failure text, so a caller learns the result from the response's status alone.
  for (const int status : {200, 500}) {
    mServer.Script("/qis/invalidate_token/v1", {status, R"({"access_token":"ignored"})"});
    Outcome outcome;
    EXPECT_FALSE(zorvappsupport::QISLogout(zorvappsupport::kQISAuthSchemeProduction, outcome.Callback(),
                                           U8(kDeviceToken), U8(Server()))
                     .IsNil());
    const Delivered delivered = outcome.Wait();
    ASSERT_TRUE(delivered.response);
    EXPECT_EQ(delivered.response->GetStatus(), status);
    EXPECT_TRUE(delivered.answer.access_token.empty());
    EXPECT_TRUE(delivered.answer.errorMessage.empty());
  }
  const auto requests = mServer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/qis/invalidate_token/v1");
  EXPECT_EQ(requests[0].Header("content-type"), "application/x-www-form-urlencoded");
  // The exact comparison also shows that logout sends no client id or client secret, unlike a
  // refresh.
  const std::multimap<std::string, std::string> expected = {
      {"token_type", "device_token"}, {"token", kDeviceToken}, {"cascading", "all"}};
  EXPECT_EQ(requests[0].params, expected);
}

TEST_F(SyncAuthenticationQISTest, ProfileSendsTheEncodedTokenToTheServerOfItsScheme) {
  // Each of the five added characters has a meaning in a query string, so an unencoded token would
  // arrive cut or altered.
  const std::string token = kAccessToken + "+/=&?";
  mServer.Script("/qis/profile/v1", {200, R"({"displayName":"Sample Person","email":"p@example.com"})"});
  for (const auto& [scheme, setting] :
       {std::pair{zorvappsupport::kQISAuthSchemeProduction, "kQIS_GM_SERVER"},
        std::pair{zorvappsupport::kQISAuthSchemeStaging, "kQIS_STAGE_SERVER"}}) {
    // A profile call takes no server argument and looks it up under the setting of its scheme.
    // Only that setting is pointed at the local server in each pass, so reading the other scheme's
    // setting would send the request elsewhere.
    ScDebugEntry server(setting, Server());
    Outcome outcome;
    EXPECT_FALSE(zorvappsupport::QISProfile(scheme, U8(token), outcome.Callback()).IsNil());
    const Delivered delivered = outcome.Wait();
    EXPECT_EQ(delivered.scheme, scheme);
    EXPECT_EQ(delivered.answer.displayName, "Sample Person"_u8);
    EXPECT_TRUE(delivered.answer.errorMessage.empty());  // a profile has no token of its own
  }
  const auto requests = mServer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/qis/profile/v1");
    // Five characters at three bytes each make 15, so a match at size - 15 means the encoded tail
    // ends the target and nothing follows the token.
    EXPECT_EQ(request.target.find("%2B%2F%3D%26%3F"), request.target.size() - 15) << request.target;
    ASSERT_EQ(request.params.count("bearer_token"), 1u);
    // The decoded parameter must equal the original token, which rules out encoding it twice.
    EXPECT_EQ(request.params.find("bearer_token")->second, token);
  }
}

TEST_F(SyncAuthenticationQISTest, ServerThatCannotBeReachedGivesATransportFailure) {
  // This answer is there to expose a request that reaches the wrong server: it would come back as
  // 200 and, having no token, raise an assertion, failing the checks below.
  mServer.Script("/qis/token/v1", {200, "{}"});
  Outcome outcome;
  // Port 9 on loopback: nothing listens there in the test environment.
  zorvappsupport::QISRefreshAuthenticate(zorvappsupport::kQISAuthSchemeProduction, outcome.Callback(),
                                         U8(kRefreshToken), "http://127.0.0.1:9/qis"_u8, {}, {}, {});
  const Delivered delivered = outcome.Wait();
  // Even without a connection the callback receives a response object. Its status is the transport
  // failure value, the same as for a connection dropped halfway, so callers need no separate null
  // case here.
  ASSERT_TRUE(delivered.response);
  EXPECT_EQ(delivered.response->GetStatus(), zorvnet::kStatusTransportFailure);
  EXPECT_EQ(delivered.answer.errorMessage, kFailedText);
  EXPECT_EQ(mAsserts.Count(), 0u);
}

}  // namespace
}  // namespace identitytest
