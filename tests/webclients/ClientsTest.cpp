/*
 * Runs the credits, workflow and notification clients against a scripted local server and a fake
 * token host, and checks both the requests that go out and the way each reply comes back. A test
 * scripts the server, creates a service from a client id and a secret, makes a call and waits for
 * it to settle before reading its outcome. The credits and workflow calls return futures; the
 * notification client reports through a callback. The licence record, the staging switch and the
 * application opener are shared by the whole process, so a test that changes one puts it back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <zorvcore/Assert.h>
#include <zorvcore/ClientIdentity.h>
#include <zorvcore/Locale.h>
#include <zorvcore/Executors.h>
#include <zorvcore/FileUtils.h>
#include <zorvcore/Log.h>
#include <zorvcore/Trace.h>

#include "Fixture.h"
#include "zorvappsupport/cloudservice/StagingEnvironment.h"
#include "zorvappsupport/cloudservice/generativecredits/CredoraService.h"
#include "zorvappsupport/cloudservice/generativecredits/KLVService.h"
#include "zorvappsupport/cloudservice/generativecredits/WebClientSupport.h"
#include "zorvappsupport/licenseinfo/LicenseInfo.h"
#include "zorvappsupport/ntq/NTQService.h"

namespace {

using namespace zorvappsupport::generativecredits;
using webtest::FailureOf;
using webtest::S;
using webtest::U8;
using webtest::WebClientTest;
using zorvtest::Answer;
namespace LicenseInfo = zorvappsupport::LicenseInfo;

// The code expected for failed sends and for replies that cannot be used. Tests tell the causes
// apart by the message, not by this code.
constexpr zorvcore::Result kFailed = zorvcore::MakeResult(0xA00F000Fu);

using CreditsTest = WebClientTest;

TEST_F(CreditsTest, GetBalanceSendsTheThreeHeadersAndReadsAvailable) {
  // The balance is the "available" number as it stands: 100 is expected, with the used 1 not
  // subtracted.
  server.Script("GET", "/v1/credits/balance", Answer{200, R"({"total":{"quota":{"available":100,"used":1}}})"});
  const auto service = CredoraService::Create(U8(clientID), U8("secret"));
  ASSERT_TRUE(service);
  const auto balance = service->GetBalance();
  ASSERT_TRUE(webtest::Settles(balance));
  ASSERT_TRUE(balance.HasValue());
  EXPECT_EQ(balance.GetValue(), 100);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/v1/credits/balance");
  EXPECT_EQ(requests[0].Header("x-api-key"), clientID);
  EXPECT_EQ(requests[0].Header("content-type"), "application/json");
  EXPECT_EQ(requests[0].Header("authorization"), "Bearer token-1");
  // One call needs one token fetch.
  EXPECT_EQ(tokens.Calls(), 1u);
}

TEST_F(CreditsTest, AuthStatusAndCostBodiesAreExact) {
  // The reply is a plain 200. The refusal is in the body, and its reason comes from the
  // X-ACCESS-ERROR header, which becomes kTasteExhausted in the status.
  server.Script("POST", "/v2/generations/auth",
                Answer{200, R"({"result":"unauthorized_forbidden"})", "application/json",
                       {{"X-ACCESS-ERROR", "taste_exhausted"}}});
  server.Script("POST", "/v2/credits/cost",
                Answer{200, R"({"features":{"extend:video":{"cost":{"numGeneration":1,"credits":9}}}})"});
  const auto service = CredoraService::Create(U8(clientID), U8("secret"));
  ASSERT_TRUE(service);
  // The repeated feature is deliberate: the body compared below holds "a" twice and in the order
  // given, so the client neither sorts the list nor removes duplicates.
  const auto status = service->GetAuthStatus({U8("a"), U8("b"), U8("a")});
  ASSERT_TRUE(webtest::Settles(status));
  ASSERT_TRUE(status.HasValue());
  EXPECT_EQ(status.GetValue(), (AuthStatus{false, kTasteExhausted}));
  // The cost is read from "credits", so 9 is expected and not the 1 of "numGeneration". The
  // duration goes out as the string "2".
  const auto costs = service->GetFeatureCosts({U8("extend:video")}, {{U8("videoDuration"), U8("2")}});
  ASSERT_TRUE(webtest::Settles(costs));
  ASSERT_TRUE(costs.HasValue());
  EXPECT_EQ(costs.GetValue(), (CredoraService::FeatureCosts{{U8("extend:video"), 9}}));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Compared as text, because a JSON parser could fold the two "a" keys into one and hide a
  // change.
  EXPECT_EQ(requests[0].body, R"({"features":{"a":1,"b":1,"a":1},"policies":["metering_enforcement"]})");
  EXPECT_EQ(requests[1].body, R"({"features":{"extend:video":1},"metadata":{"videoDuration":"2"}})");
  for (const auto& request : requests) {
    EXPECT_EQ(request.Header("x-api-key"), clientID);
    EXPECT_EQ(request.Header("authorization"), "Bearer token-1");
  }
}

TEST_F(CreditsTest, A422WithAReadableErrorRejectsWithItsCodeAndMessage) {
  server.Script("POST", "/v2/credits/cost",
                Answer{422, R"({"message":")" + std::string(1000, 'm') + R"(","error_code":"bad_metadata"})"});
  const auto service = CredoraService::Create(U8(clientID), U8("secret"));
  const auto failure = FailureOf(service->GetFeatureCosts({U8("a")}, {}));
  ASSERT_TRUE(failure);
  // The message is the client's own fixed text. What the server said goes into the failure's data,
  // with its message cut from 1000 characters to at most 259.
  EXPECT_EQ(failure->message, "Failed to get correct response from server");
  EXPECT_EQ(failure->code, kFailed);
  EXPECT_EQ(failure->data.at("error_code"), "bad_metadata");
  EXPECT_LE(failure->data.at("message").size(), 259u);
}

// One server answer and the message that each of the two clients must give for it.
struct HostileCase {
  const char* name;
  Answer answer;
  const char* balanceMessage;
  const char* workflowMessage;
};

TEST_F(CreditsTest, HostileAnswersEndEachCallOnceOnItsPath) {
  // Nested 100000 levels deep. A parser that recursed without a limit could run out of stack on
  // it; here it must end as an ordinary deserialization failure.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  Answer dropped{200, R"({"total":{"quota":{"available":1}}})"};
  dropped.drop = true;
  // Two groups of failures. No usable response, which covers a dropped reply, the error statuses
  // and also 204, gives the "correct response" message. A 200 whose body cannot be read gives the
  // "deserialize" message. The last row is valid JSON, but it lacks "available" for the balance
  // and is an object where the workflow reader wants an array.
  const HostileCase cases[] = {
      {"malformed", Answer{200, "{nope"}, "Failed to deserialize BalanceResponse", "Failed to deserialize ToastResponse"},
      {"truncated", Answer{200, R"({"total":{"quota":{"avail)"}, "Failed to deserialize BalanceResponse",
       "Failed to deserialize ToastResponse"},
      {"dropped", dropped, "Failed to get correct response from server", "Failed to get correct response from server"},
      {"204", Answer{204, ""}, "Failed to get correct response from server", "Failed to get correct response from server"},
      {"401", Answer{401, "{}"}, "Failed to get correct response from server", "Failed to get correct response from server"},
      {"422", Answer{422, "{}"}, "Failed to get correct response from server", "Failed to get correct response from server"},
      {"429", Answer{429, "{}"}, "Failed to get correct response from server", "Failed to get correct response from server"},
      {"503", Answer{503, "{}"}, "Failed to get correct response from server", "Failed to get correct response from server"},
      {"32 MiB", Answer{200, std::string(32u << 20, ' ')}, "Failed to deserialize BalanceResponse",
       "Failed to deserialize ToastResponse"},
      {"deep array", Answer{200, deep}, "Failed to deserialize BalanceResponse", "Failed to deserialize ToastResponse"},
      {"balance without available", Answer{200, R"({"total":{"quota":{}}})"}, "Failed to deserialize BalanceResponse",
       "Failed to deserialize ToastResponse"},
  };
  const auto credits = CredoraService::Create(U8(clientID), U8("secret"));
  const auto workflows = KLVService::Create(U8(clientID), U8("secret"));
  ASSERT_TRUE(credits && workflows);
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    zorvcore::debug::ScAssertCapture asserts;
    // Both paths get this row's answer in place of the one from the row before, so one pair of
    // clients serves the whole table.
    server.Script("/v1/credits/balance", c.answer);
    server.Script("/workflows/v1", c.answer);
    // The server records requests through all the rows, so the count is taken relative to this
    // point: one request from each client and no more.
    const std::size_t before = server.Requests().size();
    const auto balance = FailureOf(credits->GetBalance());
    ASSERT_TRUE(balance);
    EXPECT_EQ(balance->message, c.balanceMessage);
    EXPECT_EQ(balance->code, kFailed);
    const auto workflow = FailureOf(workflows->GetWorkflowsData({}));
    ASSERT_TRUE(workflow);
    EXPECT_EQ(workflow->message, c.workflowMessage);
    EXPECT_EQ(server.Requests().size(), before + 2) << "no retries";
  }
}

TEST_F(CreditsTest, A401FailsTheCallAndTheNextCarriesAFreshToken) {
  // The post-increment yields the old value, so the first request sees 0 and gets the 401 and
  // later ones get the 200. The counter is atomic because the handler need not run on the test's
  // thread.
  std::atomic<int> calls{0};
  server.Script("GET", "/v1/credits/balance", [&calls](const zorvtest::RecordedRequest&) {
    return calls++ == 0 ? Answer{401, "{}"} : Answer{200, R"({"total":{"quota":{"available":5}}})"};
  });
  const auto service = CredoraService::Create(U8(clientID), U8("secret"));
  // The credits client does not replay a request after a 401. This call fails, and the rejected
  // token matters only for the next one.
  const auto first = FailureOf(service->GetBalance());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->message, "Failed to get correct response from server");
  const auto second = service->GetBalance();
  ASSERT_TRUE(webtest::Settles(second));
  ASSERT_TRUE(second.HasValue());
  EXPECT_EQ(second.GetValue(), 5);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("authorization"), "Bearer token-1");
  EXPECT_EQ(requests[1].Header("authorization"), "Bearer token-2");
  ASSERT_EQ(tokens.Calls(), 2u);
  // The second fetch is marked as forced, so that the host does not simply hand out the rejected
  // token again.
  EXPECT_TRUE(tokens.Requests()[1].force);
}

TEST_F(CreditsTest, AFailedTokenFetchKeepsTheGoodHeader) {
  server.Script("GET", "/v1/credits/balance", Answer{200, R"({"total":{"quota":{"available":5}}})"});
  const auto service = CredoraService::Create(U8(clientID), U8("secret"));
  // A first good call, so that there is a cached token to lose.
  ASSERT_TRUE(webtest::Settles(service->GetBalance()));
  // The cached token is forgotten, and the host's next answer carries no token.
  server.Script("GET", "/v1/credits/balance", Answer{401, "{}"});
  ASSERT_TRUE(FailureOf(service->GetBalance()));
  // The status is 200 but the body has no token, so the fetch has to be judged by its content.
  tokens.AnswerAtOnce(200, R"({"error":"nope"})");
  const auto failed = FailureOf(service->GetBalance());
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message, "");
  // The two requests are the good call and the one that got the 401; the call with the failed
  // fetch adds none.
  EXPECT_EQ(server.Requests().size(), 2u) << "a failed token sends nothing";
  // Once the host gives a token again, the next request must carry it, with nothing left over from
  // the failed fetch.
  tokens.AnswerAtOnce(200, zorvtest::TokenAnswer("token-9"));
  server.Script("GET", "/v1/credits/balance", Answer{200, R"({"total":{"quota":{"available":5}}})"});
  ASSERT_TRUE(webtest::Settles(service->GetBalance()));
  EXPECT_EQ(server.Requests().back().Header("authorization"), "Bearer token-9");
}

TEST_F(CreditsTest, ARefusedTokenSendsNothing) {
  tokens.Refuse();
  const auto service = CredoraService::Create(U8(clientID), U8("secret"));
  const auto failure = FailureOf(service->GetBalance());
  ASSERT_TRUE(failure);
  // A failure of the token fetch has an empty message, so the code, which must not be 0, is what
  // tells the caller that something failed.
  EXPECT_EQ(failure->message, "");
  EXPECT_NE(failure->code, 0);
  // Made without the configuration step, so it has no client id or secret. A call on it must fail
  // without reaching the server.
  const auto unconfigured = CredoraService::CreateClassRef();
  zorvcore::debug::ScAssertCapture asserts;
  EXPECT_TRUE(FailureOf(unconfigured->GetAuthStatus({U8("a")})));
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(CreditsTest, AnEmptyHostSendsNothingAndNamesTheSetting) {
  // Unsets the host for the length of this test. Creating the service still works, and the missing
  // host shows up when a call needs it.
  zorvcore::debug::ScDebugEntry noBalanceHost("generative.host.production", std::nullopt);
  const auto service = CredoraService::Create(U8(clientID), U8("secret"));
  zorvcore::debug::ScAssertCapture asserts;
  const auto failure = FailureOf(service->GetBalance());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message, "Failed to send request");
  // One assertion per failed call, and its text names the setting, so that whoever reads it knows
  // what to set.
  EXPECT_EQ(asserts.Count(), 1u);
  EXPECT_TRUE(asserts.Contains("generative.host.production"));
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(CreditsTest, TheStagingSwitchMovesOnlyTheBalanceURL) {
  zorvtest::LocalServer staging({.tls = true});
  staging.Script("/v1/credits/balance", Answer{200, R"({"total":{"quota":{"available":2}}})"});
  server.Script("/v1/credits/balance", Answer{200, R"({"total":{"quota":{"available":1}}})"});
  zorvcore::debug::ScDebugEntry stagingHost("generative.host.staging", staging.URL().substr(8));
  const auto service = CredoraService::Create(U8(clientID), U8("secret"));
  ASSERT_EQ(service->GetBalance().Get(), 1);
  // The service made before the switch is used again, so the host must be looked up per call and
  // not when the service is created.
  zorvappsupport::cloudservice::SetIsStagingEnvironment(true);
  const auto moved = service->GetBalance();
  // The send runs on another executor after GetBalance has returned, so the switch may go back
  // only when the call has finished. It does so before the checks, so a failed one cannot leave
  // later tests on staging.
  moved.Wait();
  zorvappsupport::cloudservice::SetIsStagingEnvironment(false);
  ASSERT_TRUE(moved.HasValue());
  EXPECT_EQ(moved.GetValue(), 2);
  EXPECT_EQ(staging.Requests().size(), 1u);
}

TEST_F(CreditsTest, RequestCreditsExternalOpensThePageTheAccountTypeCallsFor) {
  zorvcore::debug::ScDebugEntry access("credits.page.request_access", "https://example.invalid/access");
  zorvcore::debug::ScDebugEntry purchase("credits.page.purchase", "https://example.invalid/buy");
  std::vector<std::u16string> opened;
  // Replaces the opener so that pages are recorded and no browser starts. It refers to a local
  // vector, so the previous opener must be back before the test returns.
  const auto previous = zorvcore::utility::SetDefaultApplicationOpener([&opened](std::u16string_view path) {
    opened.emplace_back(path);
    return true;
  });
  const auto service = CredoraService::Create(U8(clientID), U8("secret"));
  {
    // No licence record exists yet. The account then counts as not enterprise, and the purchase
    // page opens in spite of the assertion.
    zorvcore::debug::ScAssertCapture asserts;
    EXPECT_FALSE(service->RequiresEnterpriseWorkflow());
    service->RequestCreditsExternal();
    EXPECT_TRUE(asserts.Contains("zorvappsupport::LicenseInfo not yet registered!"));
  }
  struct Row {
    const char* accountType;
    bool enterprise;
  };
  // Only the exact text "type1" means an account that is not enterprise. An empty type and "Type1"
  // both go to the request-access page.
  for (const Row row : {Row{"type1", false}, Row{"", true}, Row{"Type1", true}}) {
    LicenseInfo::LicenseInfoData record;
    record.mUserGUID = U8("user");
    record.mAccountType = U8(row.accountType);
    LicenseInfo::RegisterLicenseInfo(record);
    EXPECT_EQ(service->RequiresEnterpriseWorkflow(), row.enterprise) << row.accountType;
    service->RequestCreditsExternal();
  }
  zorvcore::utility::SetDefaultApplicationOpener(previous);
  // There is no call to remove a record here, so an empty one replaces the last row's.
  LicenseInfo::RegisterLicenseInfo(LicenseInfo::LicenseInfoData{});
  // The first page comes from the call without a record, the other three from the rows in their
  // order: buy, access, access.
  const std::vector<std::u16string> expected = {u"https://example.invalid/buy", u"https://example.invalid/buy",
                                                u"https://example.invalid/access", u"https://example.invalid/access"};
  EXPECT_EQ(opened, expected);
}

TEST_F(CreditsTest, CreateRefusesAnEmptyClientIdOrSecret) {
  // An empty id or secret gives a null service at creation, before any request is made. The app id
  // of the notification service may be empty, as a later test shows.
  EXPECT_FALSE(CredoraService::Create(U8(""), U8("secret")));
  EXPECT_FALSE(CredoraService::Create(U8(clientID), U8("")));
  EXPECT_FALSE(KLVService::Create(U8(clientID), U8("")));
  EXPECT_FALSE(zorvappsupport::ntq::NTQService::Create(U8(clientID), U8(""), U8("app")));
}

TEST_F(CreditsTest, OverlappingCallsWhileTheClientIsReleasedSettleExactlyOnce) {
  // Holds back the token answers, so that all sixteen calls are still waiting when their clients
  // go away.
  tokens.Hold();
  server.Script("/v1/credits/balance", Answer{200, R"({"total":{"quota":{"available":1}}})"});
  server.Script("/workflows/v1", Answer{200, "[]"});
  // Sized in advance, so each thread writes to a slot of its own and no lock is needed.
  std::vector<zorvcore::async::Future<std::int64_t>> balances(8);
  std::vector<zorvcore::async::Future<WorkflowMap>> workflows(8);
  {
    auto credits = CredoraService::Create(U8(clientID), U8("secret"));
    auto klv = KLVService::Create(U8(clientID), U8("secret"));
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        balances[i] = credits->GetBalance();
        workflows[i] = klv->GetWorkflowsData(U8("intent"));
      });
    }
    for (auto& thread : threads) thread.join();
  }
  // The block above has dropped the last references to both clients, so the tokens arrive for
  // calls whose client is gone.
  tokens.ReleaseHeld();
  for (int i = 0; i < 8; ++i) {
    const auto balance = FailureOf(balances[i]);
    ASSERT_TRUE(balance);
    // A call whose client went away before its token came has a code of its own, different from
    // kFailed.
    EXPECT_EQ(balance->code, zorvcore::MakeResult(0xA00F0001u));
    ASSERT_TRUE(FailureOf(workflows[i]));
  }
}

using WorkflowTest = WebClientTest;

TEST_F(WorkflowTest, TheRequestIsExactWithAndWithoutAUserRecord) {
  server.Script("POST", "/workflows/v1", Answer{200, "[]"});
  const auto service = KLVService::Create(U8(clientID), U8("secret"));
  ASSERT_TRUE(service);
  // An empty intent is replaced by the default "prolongo_credits" in the body checked below.
  const auto empty = service->GetWorkflowsData({});
  ASSERT_TRUE(webtest::Settles(empty));
  ASSERT_TRUE(empty.HasValue());
  EXPECT_TRUE(empty.GetValue().empty());
  LicenseInfo::LicenseInfoData record;
  record.mUserGUID = U8("user-7");
  record.mAppID = "app-3";
  record.mAPIKey = "api-key-5";
  // Registered between the two calls on the same service, which has to read the record at each
  // call and not keep what it saw at creation.
  LicenseInfo::RegisterLicenseInfo(record);
  ASSERT_TRUE(webtest::Settles(service->GetWorkflowsData(U8("other"))));
  LicenseInfo::RegisterLicenseInfo(LicenseInfo::LicenseInfoData{});
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Version and locale depend on the machine, so the expected body takes them from the library and
  // not from fixed text.
  const std::string version = zorvcore::UTF16ToStd8String(zorvcore::config::GetClientVersion());
  // Without a record the app id and the user id are still sent, as empty strings.
  EXPECT_EQ(requests[0].body, R"({"app_details":{"app_id":"","app_version":")" + version +
                                  R"(","locale":")" + zorvcore::UTF16ToStd8String(zorvcore::Locale::ApplicationLanguage()) +
                                  R"("},"user_details":{"user_id":""},"workflow_info":{"intent":"prolongo_credits",)"
                                  R"("additional_request_params":{"workflow_type":"TOAST_WORKFLOW"}}})");
  EXPECT_NE(requests[1].body.find(R"("app_id":"app-3")"), std::string::npos);
  EXPECT_NE(requests[1].body.find(R"("user_id":"user-7")"), std::string::npos);
  EXPECT_NE(requests[1].body.find(R"("intent":"other")"), std::string::npos);
  // Here the x-api-key comes from the licence record, while the credits client sends its client id
  // under the same header. Without a record it reads as empty.
  EXPECT_EQ(requests[0].Header("x-api-key"), "");
  EXPECT_EQ(requests[1].Header("x-api-key"), "api-key-5");
  EXPECT_EQ(requests[1].Header("authorization"), "Bearer token-1");
  EXPECT_EQ(requests[1].Header("content-type"), "application/json");
}

// When fails is set the reader must throw, and count is not looked at.
struct WorkflowCase {
  const char* name;
  const char* payload;
  bool fails;
  std::size_t count;
};

TEST(WorkflowAnswer, ReadsElementsToastsAndBanners) {
  // The rows show two levels of strictness. An element with no id, no type or an unknown type is
  // skipped, and so is a banner without data. A field that is present with the wrong type, such as
  // a numeric id or an object in place of the components array, makes the whole answer throw. A
  // repeated id leaves a single entry.
  const WorkflowCase cases[] = {
      {"empty body", "", false, 0},
      {"empty array", "[]", false, 0},
      {"object", "{}", true, 0},
      {"not JSON", "[{", true, 0},
      {"numeric id", R"([{"id":1,"type":"toast_workflow"}])", true, 0},
      {"numeric value", R"([{"id":"a","type":"toast_workflow","components":[{"type":"text","data":{"value":3}}]}])",
       true, 0},
      {"no id", R"([{"type":"toast_workflow"}])", false, 0},
      {"no type", R"([{"id":"a"}])", false, 0},
      {"other type", R"([{"id":"a","type":"popup"}])", false, 0},
      {"banner without data", R"([{"id":"a","type":"banner_workflow"}])", false, 0},
      {"components not an array", R"([{"id":"a","type":"toast_workflow","components":{}}])", true, 0},
      {"repeated id", R"([{"id":"a","type":"toast_workflow"},{"id":"a","type":"banner_workflow","data":{}}])", false, 1},
  };
  for (const WorkflowCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fails) {
      EXPECT_ANY_THROW(ReadWorkflowAnswer(U8(c.payload)));
    } else {
      EXPECT_EQ(ReadWorkflowAnswer(U8(c.payload)).size(), c.count);
    }
  }
  // The toast "t" combines several rules. The workflow type matches in any case, but the component
  // type "Text" does not count as "text". Of the two valid texts the later one wins, so "hello"
  // replaces "first". The button's click result comes from its onClick action, and onHover is
  // passed over.
  const auto map = ReadWorkflowAnswer(U8(R"([
    {"id":"t","type":"Toast_Workflow","components":[
      {"type":"text","data":{"value":"first"},"style":{"level":"ERROR"}},
      {"type":"Text","data":{"value":"ignored"}},
      {"type":"text","data":{"value":"hello"},"style":{"level":"info"}},
      {"type":"button","data":{"value":"Buy"},"actions":[{"type":"onHover"},
        {"type":"onClick","payload":{"workflowResult":{"id":"w","type":"open","response":"r"}}}]}]},
    {"id":"b","type":"banner_workflow","data":{"payload":{"workflowResult":{"id":"x","type":"y","response":"z"}}}},
    {"id":"c","type":"banner_workflow","data":{}},
    {"id":"a","type":"toast_workflow"}])"));
  ASSERT_EQ(map.size(), 4u);
  const WorkflowInfo& toast = map.at(U8("t"));
  EXPECT_EQ(toast.mType, kToast);
  EXPECT_EQ(toast.mToast.mText, U8("hello"));
  EXPECT_EQ(toast.mToast.mLevel, kError) << "an unknown level keeps the last one";
  EXPECT_EQ(toast.mToast.mCallToActionText, U8("Buy"));
  EXPECT_EQ(toast.mToast.mOnClick, (WorkflowResult{U8("w"), U8("open"), U8("r")}));
  EXPECT_EQ(map.at(U8("b")).mBanner, (WorkflowResult{U8("x"), U8("y"), U8("z")}));
  // An empty data object is enough to keep a banner, with an empty result, while a banner with no
  // data at all is skipped in the table above.
  EXPECT_EQ(map.at(U8("c")).mType, kBanner);
  EXPECT_EQ(map.at(U8("c")).mBanner, WorkflowResult{});
  // A toast without components is kept too, with all its fields at their defaults.
  EXPECT_EQ(map.at(U8("a")).mToast, ToastWorkflow{});
}

TEST_F(WorkflowTest, TheAPIKeyDoesNotFollowARedirectToAnotherOrigin) {
  zorvtest::LocalServer other({.tls = true, .address = "127.0.0.1"});
  other.Script("/workflows/v1", Answer{200, "[]"});
  // Another port makes this another origin, even though both servers run on the same machine.
  const std::string target = "https://localhost:" + std::to_string(other.Port()) + "/workflows/v1";
  server.Script("/workflows/v1", Answer{302, "", "text/plain", {{"Location", target}}});
  LicenseInfo::LicenseInfoData record;
  record.mAPIKey = "api-key-5";
  LicenseInfo::RegisterLicenseInfo(record);
  const auto service = KLVService::Create(U8(clientID), U8("secret"));
  // The outcome does not matter, so it is not checked; the call only has to be over before the
  // recorded requests are read.
  webtest::Settles(service->GetWorkflowsData({}));
  LicenseInfo::RegisterLicenseInfo(LicenseInfo::LicenseInfoData{});
  ASSERT_EQ(server.Requests().size(), 1u);
  // Proves that the key was sent to the first server, so its absence at the other one means
  // something.
  EXPECT_EQ(server.Requests()[0].Header("x-api-key"), "api-key-5");
  // Also passes when the redirect was not followed and the list is empty. The rule is that neither
  // the key nor the token may arrive there.
  for (const auto& request : other.Requests()) {
    EXPECT_EQ(request.Header("x-api-key"), "");
    EXPECT_EQ(request.Header("authorization"), "");
  }
}

using NotificationTest = WebClientTest;

TEST_F(NotificationTest, TheBodyFollowsTheOmissionRules) {
  using zorvappsupport::ntq::AddNotification;
  using zorvappsupport::ntq::NTQService;
  // Fills the user ids, type, sub-type and payload; the optional fields stay unset and must be
  // left out of the body.
  AddNotification minimal;
  minimal.mUserIDs = {U8("u1")};
  minimal.mType = U8("t");
  minimal.mSubType = U8("s");
  minimal.mPayload = U8(R"({"k":1})");
  AddNotification empty;
  // With everything else at its default, the payload, type, sub-type and user ids are still
  // written, as empty values. A negative timestamp counts as set and is written as well.
  empty.mTimestamp = -5;
  AddNotification full = minimal;
  full.mOrgID = U8("org");
  // Given as b, then a, but expected as a, then b, since the body's keys come out in alphabetical
  // order.
  full.mMetadata = {{U8("b"), U8("2")}, {U8("a"), U8("1")}};
  full.mExpiryTimestamp = U8("e");
  full.mTransient = U8("true");
  full.mSourceContext = U8("sc");
  full.mTargetDevices = {U8("d1"), U8("d2")};
  full.mTimestamp = 42;
  full.mTrackingSystemPayload = U8("tp");
  const auto body = NTQService::CreatePayloadFromAddNotifications({{minimal, empty, full}});
  // The payload goes out as a string with its quotes escaped, not as a nested JSON object.
  EXPECT_EQ(S(body->AsUTF8View()),
            R"({"notifications":{"notification":[)"
            R"({"payload":"{\"k\":1}","sub-type":"s","type":"t","user-id":["u1"]},)"
            R"({"payload":"","sub-type":"","timestamp":-5,"type":"","user-id":[]},)"
            R"({"metadata":{"a":"1","b":"2"},"metadata.expiry-timestamp":"e","metadata.transient":"true",)"
            R"("payload":"{\"k\":1}","qis-org":"org","source-context":"sc","sub-type":"s",)"
            R"("target-device":["d1","d2"],"timestamp":42,"tracking-system-payload":"tp","type":"t","user-id":["u1"]}]}})");
  EXPECT_EQ(S(NTQService::CreatePayloadFromAddNotifications({})->AsUTF8View()),
            R"({"notifications":{"notification":[]}})");
  zorvappsupport::ntq::AddNotificationVector many;
  // Numbers each entry through its type, so that the order in a long list can be checked.
  for (int i = 0; i < 600; ++i) {
    AddNotification n;
    n.mType = U8(std::to_string(i));
    many.mNotifications.push_back(n);
  }
  const std::string text = S(NTQService::CreatePayloadFromAddNotifications(many)->AsUTF8View());
  std::size_t at = 0;
  for (int i = 0; i < 600; ++i) {
    // Each search starts where the last one matched, so an entry out of order is not found. The
    // closing quote keeps "1" from matching "10", and the opening one keeps out "sub-type".
    at = text.find("\"type\":\"" + std::to_string(i) + "\"", at);
    ASSERT_NE(at, std::string::npos) << i;
  }
}

TEST_F(NotificationTest, PostsThroughTheChainAndReplaysOnceAfterA401) {
  std::atomic<int> calls{0};
  server.Script("POST", "/ntq/v1/notifications", [&calls](const zorvtest::RecordedRequest&) {
    // The first request gets a 401 and the replay a 200 with a cookie, which must not show up in
    // the traces.
    return calls++ == 0 ? Answer{401, "{}"} : Answer{200, R"({"ok":true})", "application/json", {{"Set-Cookie", "sid=cookie-secret"}}};
  });
  const auto service = zorvappsupport::ntq::NTQService::Create(U8(clientID), U8("client-secret-1"), U8("app-1"));
  ASSERT_TRUE(service);
  zorvcore::logging::ScLogCapture logs;
  zorvcore::debug::ScTraceLevel level("ZORVAPPSUPPORT.NTQ", 6);
  zorvcore::debug::ScTraceCapture traces;
  std::atomic<int> heard{0};
  std::atomic<int> status{0};
  ASSERT_EQ(service->AddNotifications({}, [&](const zorvcore::Guid& id, const std::shared_ptr<zorvnet::Response>& r) {
    // The value -100 marks a missing response, so it cannot be taken for a real status.
    status = r ? r->GetStatus() : -100;
    // The test's own callback takes the place of the default one, so it calls that one by hand to
    // have its log record and trace captured. The counter goes up last, because the wait below
    // ends on it and then reads what was written before.
    zorvappsupport::ntq::DefaultNTQResponseCallback(id, r);
    ++heard;
  }), 0);
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return heard.load() == 1; }));
  EXPECT_EQ(status.load(), 200);
  const auto requests = server.Requests();
  // Unlike the credits client, this one sends the request again by itself after a 401, with a new
  // token. The caller sees one callback, carrying the final 200.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("authorization"), "Bearer token-1");
  EXPECT_EQ(requests[1].Header("authorization"), "Bearer token-2");
  EXPECT_EQ(requests[1].Header("x-api-key"), clientID);
  EXPECT_EQ(requests[1].Header("x-morvex-app-id"), "app-1");
  EXPECT_EQ(requests[1].Header("accept"), "application/json");
  EXPECT_EQ(requests[1].body, R"({"notifications":{"notification":[]}})");
  ASSERT_EQ(logs.Count(), 1u);
  const auto record = logs.Records()[0];
  EXPECT_EQ(record->channel, "ZORVAPPSUPPORT.NTQ");
  EXPECT_EQ(record->level, 6);
  bool traced = false;
  for (const auto& trace : traces.Records()) {
    const std::string text = S(trace.text);
    // Collected with |= because other records may be captured too. The payload appears quoted and
    // escaped on a single line.
    traced |= text == "DefaultNTQResponseCallback, Response Code: 200, Response Payload: \"{\\\"ok\\\":true}\"\r\n";
    EXPECT_EQ(text.find("token-"), std::string::npos);
    EXPECT_EQ(text.find("cookie-secret"), std::string::npos);
    EXPECT_EQ(text.find("client-secret-1"), std::string::npos);
  }
  EXPECT_TRUE(traced);
}

TEST(NotificationCallback, WithoutAResponseWritesMinusTwo) {
  zorvcore::logging::ScLogCapture logs;
  zorvcore::debug::ScTraceLevel level("ZORVAPPSUPPORT.NTQ", 6);
  zorvcore::debug::ScTraceCapture traces;
  zorvappsupport::ntq::DefaultNTQResponseCallback(zorvcore::Guid(), nullptr);
  ASSERT_EQ(logs.Count(), 1u);
  bool traced = false;
  for (const auto& trace : traces.Records()) {
    // The missing response is written as -2 in an unsigned 64-bit number, which is 2^64 - 2 =
    // 18446744073709551614.
    traced |= S(trace.text) ==
              "DefaultNTQResponseCallback, Response Code: 18446744073709551614, Response Payload: \"NULL http response\"\r\n";
  }
  EXPECT_TRUE(traced);
}

}  // namespace

namespace {

// Records the threads the credits client's steps ran on and lets a test make the send seam answer false.
class ProbedCredoraService : public CredoraService {
 public:
  // Builds the object directly, past Create, so it has to run the configuration step itself; any
  // result but 0 gives a null pointer.
  static std::shared_ptr<ProbedCredoraService> Make(const std::string& clientID) {
    auto service = std::make_shared<ProbedCredoraService>();
    if (service->ConfigureService(U8(clientID), U8("secret")) != 0) return nullptr;
    return service;
  }
  std::atomic<bool> refuseSend{false};
  // Mutable because the overridden send is const, and atomic because it runs on another thread
  // than the test that reads these.
  mutable std::atomic<bool> sentOnIOThread{false};
  mutable std::atomic<int> sends{0};

 protected:
  // Sits at the last step before the network: it notes the thread, then either answers false or
  // passes the request on to the real client.
  bool MakeHttpGETRequest(const zorvcore::Guid& id, const zorvcore::ImmutableString& url,
                          const zorvnet::HTTPHeaders& headers, const zorvnet::SecretHeaders& secretHeaders,
                          const ReplyHandler& handler) const override {
    // Counted before the refusal, so a refused attempt shows up as one send although the server
    // sees nothing.
    ++sends;
    sentOnIOThread = zorvcore::threads::GetIOBoundExecutor()->RunsTasksOnCurrentThread();
    if (refuseSend) return false;
    return CredoraService::MakeHttpGETRequest(id, url, headers, secretHeaders, handler);
  }
};

TEST_F(CreditsTest, TheRoadOfACloudCall) {
  server.Script("/v1/credits/balance", Answer{200, R"({"total":{"quota":{"available":4}}})"});
  const auto service = ProbedCredoraService::Make(clientID);
  ASSERT_TRUE(service);
  const auto first = service->GetBalance();
  // Started without waiting for the first call, yet one token fetch must be enough for both.
  const auto second = service->GetBalance();
  ASSERT_EQ(first.Get(), 4);
  ASSERT_EQ(second.Get(), 4);
  EXPECT_TRUE(service->sentOnIOThread.load());
  EXPECT_EQ(tokens.Calls(), 1u) << "the second call is served from the cache";
}

TEST_F(CreditsTest, ASeamAnsweringFalseFailsWithoutItsHandler) {
  const auto service = ProbedCredoraService::Make(clientID);
  service->refuseSend = true;
  // A false answer means that the handler will not be called, so the client has to fail the future
  // itself or it would never settle.
  const auto failure = FailureOf(service->GetBalance());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message, "Failed to send request");
  EXPECT_EQ(failure->code, kFailed);
  EXPECT_EQ(service->sends.load(), 1);
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(CreditsTest, FaultInjectionOnTheTokenResultFailsBeforeSending) {
  const auto service = CredoraService::Create(U8(clientID), U8("secret"));
  {
    // The fetch's start passes, the continuation's judgement fails.
    zorvcore::ScResultFaultInjection faults(1, 1);
    const auto failure = FailureOf(service->GetBalance());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, "Failed to send request");
  }
  // The token host answered normally, but a token result judged as failed must stop the call
  // before it reaches the server.
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(CreditsTest, AReplyStillArrivesAfterTheClientIsReleased) {
  // The delay keeps the reply back long enough for the client to be released while the request is
  // under way.
  server.Script("/v1/credits/balance", Answer{200, R"({"total":{"quota":{"available":6}}})", "application/json", {},
                                               std::chrono::milliseconds(300)});
  auto service = CredoraService::Create(U8(clientID), U8("secret"));
  const auto balance = service->GetBalance();
  // Waits until the request has reached the server. A release before that could end the call
  // without a reply, as in the test with the held tokens.
  ASSERT_TRUE(server.WaitForRequests(1));
  service.reset();
  ASSERT_TRUE(webtest::Settles(balance));
  ASSERT_TRUE(balance.HasValue());
  EXPECT_EQ(balance.GetValue(), 6);
}

TEST_F(CreditsTest, NoSecretReachesATraceALogOrAnAssertion) {
  // Raises both channels, so that the search at the end covers detailed traces as well.
  zorvcore::debug::ScTraceLevel allNet("zorvnet", 9);
  zorvcore::debug::ScTraceLevel allNTQ("ZORVAPPSUPPORT.NTQ", 9);
  zorvcore::debug::ScTraceCapture traces;
  zorvcore::logging::ScLogCapture logs;
  zorvcore::debug::ScAssertCapture asserts;
  // The unknown result "weird" makes the auth call report an assertion, and the cookie is one more
  // text that must not leak into it.
  const Answer withCookie{200, R"({"result":"weird"})", "application/json", {{"Set-Cookie", "sid=cookie-secret"}}};
  server.Script("/v2/generations/auth", withCookie);
  server.Script("/v1/credits/balance", Answer{401, "{}", "application/json", {{"Set-Cookie", "sid=cookie-secret"}}});
  server.Script("/workflows/v1", Answer{200, "not json", "text/plain", {{"Set-Cookie", "sid=cookie-secret"}}});
  server.Script("/ntq/v1/notifications", withCookie);
  LicenseInfo::LicenseInfoData record;
  record.mAPIKey = "api-key-secret";
  LicenseInfo::RegisterLicenseInfo(record);
  const auto credits = CredoraService::Create(U8(clientID), U8("client-secret-1"));
  const auto klv = KLVService::Create(U8(clientID), U8("client-secret-1"));
  const auto ntq = zorvappsupport::ntq::NTQService::Create(U8(clientID), U8("client-secret-1"), U8("app"));
  // These calls may succeed or fail. They only have to finish, so that what they report is there
  // to be searched.
  EXPECT_TRUE(webtest::Settles(credits->GetAuthStatus({U8("a")})));
  EXPECT_TRUE(webtest::Settles(credits->GetBalance()));
  EXPECT_TRUE(webtest::Settles(klv->GetWorkflowsData({})));
  std::atomic<int> heard{0};
  ASSERT_EQ(ntq->AddNotifications({}, [&heard](const zorvcore::Guid& id, const std::shared_ptr<zorvnet::Response>& r) {
    zorvappsupport::ntq::DefaultNTQResponseCallback(id, r);
    ++heard;
  }), 0);
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return heard.load() == 1; }));
  LicenseInfo::RegisterLicenseInfo(LicenseInfo::LicenseInfoData{});
  EXPECT_TRUE(asserts.Contains("Unexpected result value when calling GetAuthStatus: weird"));
  std::vector<std::string> texts;
  for (const auto& trace : traces.Records()) texts.push_back(S(trace.text));
  // Searches the details of a report along with its message, since either could quote a header or
  // a body.
  for (const auto& report : asserts.Reports()) texts.push_back(S(report.message) + report.details);
  for (const auto& log : logs.Records()) {
    texts.push_back(log->message);
    for (const auto& value : log->values) {
      // Log values can be of several types; get_if gives null for one that is not text, and that
      // one is skipped.
      if (const auto* text = std::get_if<zorvcore::UTF8String>(&value.value)) texts.push_back(S(*text));
    }
  }
  // Without this, a run that captured nothing would pass without having checked anything.
  ASSERT_FALSE(texts.empty());
  for (const std::string& text : texts) {
    // The list includes "token-2" because the 401 on the balance call can make a later call fetch
    // a second token.
    for (const char* secret : {"token-1", "token-2", "client-secret-1", "api-key-secret", "cookie-secret"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    }
  }
}

}  // namespace

namespace {

TEST_F(NotificationTest, TheStagingSwitchMovesTheEndpointPerCall) {
  zorvtest::LocalServer staging({.tls = true});
  staging.Script("/ntq/v1/notifications", Answer{200, "{}"});
  server.Script("/ntq/v1/notifications", Answer{200, "{}"});
  zorvcore::debug::ScDebugEntry stagingHost("ntq.host.staging", staging.URL().substr(8));
  // An empty app id is accepted here, and the last check expects its header to read as empty.
  const auto service = zorvappsupport::ntq::NTQService::Create(U8(clientID), U8("secret"), U8(""));
  std::atomic<int> heard{0};
  const auto count = [&heard](const zorvcore::Guid&, const std::shared_ptr<zorvnet::Response>&) { ++heard; };
  ASSERT_EQ(service->AddNotifications({}, count), 0);
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return heard.load() == 1; }));
  zorvappsupport::cloudservice::SetIsStagingEnvironment(true);
  const auto result = service->AddNotifications({}, count);
  // Set back as soon as the call returns, without waiting for the callback. This works because the
  // endpoint is chosen inside AddNotifications, unlike the balance call, which has to finish
  // first.
  zorvappsupport::cloudservice::SetIsStagingEnvironment(false);
  ASSERT_EQ(result, 0);
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return heard.load() == 2; }));
  // One request on each server shows that the first call stayed on production and the second went
  // to staging.
  ASSERT_EQ(server.Requests().size(), 1u);
  ASSERT_EQ(staging.Requests().size(), 1u);
  EXPECT_EQ(staging.Requests()[0].Header("x-morvex-app-id"), "");
}

TEST_F(NotificationTest, AnUnsetHostSendsNothingAndNeverCallsBack) {
  zorvcore::debug::ScDebugEntry noHost("ntq.host.production", std::nullopt);
  const auto service = zorvappsupport::ntq::NTQService::Create(U8(clientID), U8("secret"), U8("app"));
  ASSERT_TRUE(service);
  zorvcore::debug::ScAssertCapture asserts;
  bool called = false;
  // The caller learns of the missing host from the return value alone. Code that waits for the
  // callback must check that value first, or it would wait for ever.
  EXPECT_EQ(service->AddNotifications({}, [&called](const zorvcore::Guid&, const std::shared_ptr<zorvnet::Response>&) {
    called = true;
  }), kResultServiceHostNotSet);
  EXPECT_TRUE(asserts.Contains("ntq.host.production"));
  EXPECT_FALSE(called);
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace

namespace {

// One answer given to both endpoints, with the message each call must fail with.
struct CallFailureCase {
  const char* name;
  Answer answer;
  const char* authMessage;
  const char* costMessage;
};

TEST_F(CreditsTest, EachReplyFailureOfAuthStatusAndCostsHasItsMessage) {
  Answer dropped{200, "{}"};
  dropped.drop = true;
  // The auth call has a single message for every row. The cost call tells them apart: an unusable
  // status, a 200 that cannot be read, and a 422 whose error body cannot be read. A 422 with a
  // readable body gives the general message instead, with the server's code in its data.
  const CallFailureCase cases[] = {
      {"401", Answer{401, "{}"}, "Failed to get Auth response from server", "Failed to get correct response from server"},
      {"204", Answer{204, ""}, "Failed to get Auth response from server", "Failed to get correct response from server"},
      {"dropped", dropped, "Failed to get Auth response from server", "Failed to get correct response from server"},
      {"not JSON", Answer{200, "{"}, "Failed to get Auth response from server", "Failed to deserialize cost response"},
      {"422 not JSON", Answer{422, "nope"}, "Failed to get Auth response from server",
       "Failed to deserialize cost response error"},
      {"cost without credits", Answer{200, R"({"features":{"a":{"cost":{"numGeneration":1}}}})"},
       "Failed to get Auth response from server", "Failed to deserialize cost response"},
  };
  const auto service = CredoraService::Create(U8(clientID), U8("secret"));
  for (const CallFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    zorvcore::debug::ScAssertCapture asserts;
    // The bodies in this table are unusable for both calls, so each row can serve the same answer
    // twice.
    server.Script("/v2/generations/auth", c.answer);
    server.Script("/v2/credits/cost", c.answer);
    const auto auth = FailureOf(service->GetAuthStatus({U8("a")}));
    ASSERT_TRUE(auth);
    EXPECT_EQ(auth->message, c.authMessage);
    EXPECT_EQ(auth->code, kFailed);
    const auto cost = FailureOf(service->GetFeatureCosts({U8("a")}, {}));
    ASSERT_TRUE(cost);
    EXPECT_EQ(cost->message, c.costMessage);
    EXPECT_EQ(cost->code, kFailed);
  }
}

}  // namespace
