// The remote feature-flag client against the local server: the request on the wire, the reply in the
// deferred-write key, the flag events, refused and malformed replies, the promotion at app state 5, the
// once-per-process download and the answers of IsFeatureEnabledSluvane.
#include "SluvaneFixture.h"

#include <algorithm>

#include <zorvcore/ClientIdentity.h>
#include <zorvcore/RegistryKey.h>
#include <zorvcore/TestClock.h>

#include "LocalPorts.h"
#include "zorvappsupport/cloudservice/StagingEnvironment.h"

namespace sluvanetest {
namespace {

using zorvtest::Answer;

// Released in every mode: the fall-back answer of a feature without a cached override is true.
const feature::BetaFeature sFallback("sluvane-fallback", feature::kReleased, "Fallback", "Fallback feature",
                                     "SLV-1", static_cast<feature::VisibilityInAllClientApps>(1),
                                     feature::kTakesEffectImmediately, feature::kEnabledByDefault);

// The names of the query parameters in the order sent.
std::vector<std::string> QueryNames(const std::string& target) {
  // For "/x?p=1&meta=true" the result is {"p", "meta"}. A target without '?' gives an empty list,
  // while an empty query or a trailing '&' adds an empty name, so a stray separator would show up
  // in the comparison.
  std::vector<std::string> names;
  const std::size_t query = target.find('?');
  if (query == std::string::npos) return names;
  std::size_t start = query + 1;
  while (start <= target.size()) {
    // find gives npos for the last field; min turns that into the end of the string, and start
    // then moves past the size and ends the loop.
    const std::size_t end = std::min(target.find('&', start), target.size());
    const std::string field = target.substr(start, end - start);
    names.push_back(field.substr(0, field.find('=')));
    start = end + 1;
  }
  return names;
}

// The marker keeps a parameter that was not sent apart from one sent with an empty value.
std::string Param(const zorvtest::RecordedRequest& request, const std::string& name) {
  const auto found = request.params.find(name);
  return found == request.params.end() ? "<absent>" : found->second;
}

// Follows one download from the request to the stored flags, then checks that it has no effect on
// the running process and is not repeated.
TEST_F(SluvaneTest, GoodReplyIsRequestedOnceAndLandsInTheDeferredWriteKey) {
  WriteKey(0, {{"a", "kOff"}}, -10);  // expired: the start-up downloads
  server.Script("GET", kPath,
                Answer{200, Reply({Flag("a", "kOn"), Flag("testFlag50Percent", "half"), Flag("b", "kOff")})});
  Start();
  ASSERT_TRUE(WaitForDeferredKey());
  // Three events are due: one for the record already in the live key, and one for each of the two
  // test flags, whether the reply contains them or not.
  ASSERT_TRUE(WaitForFlagEvents(3));

  // An ASSERT, because the next line takes the first request and would be out of range on an empty
  // list.
  ASSERT_EQ(server.Requests().size(), 1u);
  const zorvtest::RecordedRequest request = server.Requests()[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, kPath);
  // Compares the names as a sequence taken from the raw target, since a lookup by name could not
  // reveal a changed order or an extra parameter.
  EXPECT_EQ(QueryNames(request.target),
            (std::vector<std::string>{"p", "meta", "zorv_event_build", "zorv_event_language",
                                      "zorv_source_os_version_v2", "zorv_source_platform", "zorv_source_version"}));
  EXPECT_EQ(Param(request, "p"), ClientKey());
  EXPECT_EQ(Param(request, "meta"), "true");
  // The expected values come from the same metadata helper that fills analytics events, so the
  // test does not depend on the machine or the build it runs on.
  analytics::SDMEvent::DataMap metadata;
  analytics::SDMEvent::AddCommonMetadata(metadata, analytics::kUseAutomaticLabelling, nullptr);
  EXPECT_EQ(Param(request, "zorv_source_os_version_v2"), S(metadata.at("source.os_version")));
  EXPECT_EQ(Param(request, "zorv_event_build"), S(metadata.at("event.build")));
  EXPECT_EQ(Param(request, "zorv_source_version"), S(metadata.at("source.version")));
  EXPECT_EQ(request.Header("x-api-key"), clientID);
  EXPECT_EQ(request.Header("authorization"), "Bearer " + zorvtest::TokenHost::Token(1));
  EXPECT_EQ(request.Header("x-morvex-uuid"), userGUID);
  // One token call for one request. The token is not forced, so the host is free to answer without
  // a renewal.
  ASSERT_EQ(tokens.Calls(), 1u);
  EXPECT_EQ(tokens.Requests()[0].clientID, clientID);
  EXPECT_EQ(tokens.Requests()[0].clientSecret, secret);
  EXPECT_FALSE(tokens.Requests()[0].force);
  // The two scopes may be joined in either order, so both spellings pass.
  const std::string scopes = tokens.Requests()[0].scopes;
  EXPECT_TRUE(scopes == "openid,MorvexID" || scopes == "MorvexID,openid") << scopes;

  // Of the three flags in the reply, "a" and "b" are stored. testFlag50Percent is reported as an
  // event but not kept as a record.
  EXPECT_EQ(ReadKey(1), (Records{{"a", {"kOn", feature::kOverride}}, {"b", {"kOff", feature::kOverride}}}));
  const auto events = FlagEvents();
  EXPECT_EQ(events[0], FlagEvent("enabled", "a", "kOff"));  // the start-up event of the live record
  EXPECT_EQ(events[1], FlagEvent("enabled", "testFlag50Percent", "half"));
  // The reply has no testFlag100Percent, so it is reported as disabled with the placeholder
  // payload.
  EXPECT_EQ(events[2], FlagEvent("disabled", "testFlag100Percent", "no-value"));
  // The bundled dictionary knows the event: nothing missing, nothing unexpected.
  for (const auto& delivery : debugging->Deliveries()) {
    // Other analytics events pass through the same signal; the path filter leaves the flag events.
    if (analytics::testsupport::PathOf(delivery.event) != kEventPath) continue;
    const analytics::ValidationResults& results = delivery.status.mValidationResults;
    EXPECT_TRUE(results.IsValid());
    EXPECT_TRUE(results.mMissingRequiredKeys.empty());
    EXPECT_TRUE(results.mUnexpectedExtraKeys.empty());
  }
  // Downloaded flags take effect at the next launch: the live key still answers.
  EXPECT_FALSE(feature::IsFeatureEnabledSluvane("a"));
  EXPECT_EQ(ReadKey(0), (Records{{"a", {"kOff", feature::kOverride}}}));

  // More user changes start no second download.
  RegisterUser(UserID("other-"));
  // Waiting for the network to go idle afterwards gives a wrongly started second download time to
  // reach the server before the counts are checked.
  RegisterUser(UserID("third-"));
  EXPECT_TRUE(zorvnet::WaitUntilIdle(zorvtest::kWaitLimit));
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(tokens.Calls(), 1u);
}

// Staging is switched on before the reply is built and the client starts, because the client key
// in the reply body depends on it.
TEST_F(SluvaneTest, StagingUsesItsOwnKeyAndSecretAndTheBetaProductKey) {
  zorvappsupport::cloudservice::SetIsStagingEnvironment(true);
  WriteKey(0, {}, -10);
  server.Script("GET", kPath, Answer{200, Reply({Flag("s", "kOn")})});
  Start();
  ASSERT_TRUE(WaitForDeferredKey());
  zorvappsupport::cloudservice::SetIsStagingEnvironment(false);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].Header("x-api-key"), stagingClientID);
  // A result of 0 means that the parameter begins with this prefix. The rest of the key is left
  // open.
  EXPECT_EQ(Param(server.Requests()[0], "p").find(S(zorvcore::UTF16to8(zorvcore::config::GetBaseVEKCode())) + "BETA:rev1:WIN:"),
            0u);
  ASSERT_EQ(tokens.Calls(), 1u);
  // The token request keeps the production client id and pairs it with the staging secret, while
  // the request header above carries the staging id.
  EXPECT_EQ(tokens.Requests()[0].clientID, clientID);
  EXPECT_EQ(tokens.Requests()[0].clientSecret, stagingSecret);
}

// Four of the six entries are skipped: the empty name, the name with a backslash, and two payloads
// that are not Base64. A bad entry costs that entry and not the whole reply.
TEST_F(SluvaneTest, FlagsWithUnusableNamesOrPayloadsAreSkippedOthersKept) {
  server.Script("GET", kPath,
                Answer{200, Reply({Flag("", "kOn"), Flag("a\\\\b", "kOn"), Entry{"bad64", "%%%"},
                                   Entry{"testFlag100Percent", "not base64!"}, Flag("kept", "kOff"),
                                   Flag("testFlag50Percent", "x")})});
  Start();
  ASSERT_TRUE(WaitForDeferredKey());
  ASSERT_TRUE(WaitForFlagEvents(2));
  EXPECT_EQ(ReadKey(1), (Records{{"kept", {"kOff", feature::kOverride}}}));
  // An unreadable payload for testFlag100Percent is reported just like a missing flag: disabled,
  // with no value.
  EXPECT_EQ(FlagEvents(), (std::vector<FlagEvent>{{"enabled", "testFlag50Percent", "x"},
                                                  {"disabled", "testFlag100Percent", "no-value"}}));
  EXPECT_NE(traces.Text("Sluvane").find("Skipped 4 feature flags"), std::string::npos);
  // Nothing landed on the deferred key itself nor in a nested "a" key.
  zorvcore::RegistryKey key;
  // Open returns 0 on success. The JSON text a\\b decodes to a\b, and a backslash separates
  // registry keys, so storing it unchecked would have created a subkey "a".
  EXPECT_NE(key.Open(zorvcore::RegistryRootKey::kUser, feature::GetCacheKeyPath(feature::kSluvaneSource, 1) + U8("a")), 0);
}

// The answer is a function so that its body is built while the test runs. The client key is then
// computed in the test's own environment, and the very large bodies exist just for their own case.
struct RefusedReply {
  const char* name;
  std::function<Answer()> answer;
  bool errorEvent = false;  // only a status other than 200 is reported as an error
};

// Names run from f0 upwards without repeats, so the number of flags a reader of the reply sees
// equals the count.
std::string ManyFlags(std::size_t count) {
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < count; ++i) entries.push_back(Flag("f" + std::to_string(i), "kOn"));
  return Reply(entries);
}

// SluvaneTest already derives from Test, so the parameter is added through the interface class
// instead of TestWithParam.
class SluvaneRefusedReply : public SluvaneTest, public ::testing::WithParamInterface<RefusedReply> {};

// Both keys are filled beforehand, so a refused reply that wrote, cleared or promoted something
// would show in either comparison at the end.
TEST_P(SluvaneRefusedReply, ChangesNoKeyAndLogsTheErrorEventForAStatusOtherThan200Only) {
  WriteKey(0, {{"live", "kOn"}}, -10);
  WriteKey(1, {{"pending", "kOff"}}, 100);
  server.Script("GET", kPath, GetParam().answer());
  Start();
  // Counts matching events instead of looking at the list's size, because the record in the live
  // key produces a start-up event of its own.
  const auto errorEvents = [&] {
    const std::vector<FlagEvent> events = FlagEvents();
    return std::count(events.begin(), events.end(), FlagEvent("error", "no-value", "no-value"));
  };
  if (GetParam().errorEvent) {
    ASSERT_TRUE(zorvtest::WaitUntil([&] { return errorEvents() > 0; }, zorvtest::Pump::kMainThread));
  } else {
    // A malformed reply sends no event to wait for, so the trace line marks the moment it was
    // rejected.
    ASSERT_TRUE(zorvtest::WaitUntil(
        [&] { return traces.Text("Sluvane").find("Feature-flag reply malformed") != std::string::npos; },
        zorvtest::Pump::kMainThread, zorvtest::kLargeAnswerWaitLimit));  // some replies are megabytes long
    ASSERT_TRUE(zorvnet::WaitUntilIdle(zorvtest::kWaitLimit));  // the reply's handler has returned
    // Runs what the handler may still have queued for the main thread. Without this, an error
    // event on its way would be missed and the zero below would prove nothing.
    zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
    EXPECT_EQ(errorEvents(), 0);
  }
  EXPECT_EQ(ReadKey(0), (Records{{"live", {"kOn", feature::kOverride}}}));
  EXPECT_EQ(ReadKey(1), (Records{{"pending", {"kOff", feature::kOverride}}}));
  // Bad input from the server must be handled without raising an assertion, so a captured one
  // fails the test with its text.
  for (const auto& report : asserts.Reports()) ADD_FAILURE() << report.condition << ": " << S(report.message);
}

const std::string kNoReleases = R"({"ttl":300,"clients":{")";

// The 200 replies fail on the form of the body, on a ttl that is missing or not an integer, or on
// a limit passed by one: kMaxSluvaneFlags + 1 flags, or a payload of kMaxSluvanePayloadBytes + 1
// bytes before encoding. The last three cases expect the error event; Dropped is scripted with
// status 200, but its connection is cut.
INSTANTIATE_TEST_SUITE_P(
    Replies, SluvaneRefusedReply,
    ::testing::Values(
        RefusedReply{"NotJSON", [] { return Answer{200, "<html>nope</html>", "text/html"}; }},
        RefusedReply{"Empty", [] { return Answer{200, ""}; }},
        RefusedReply{"NoClientEntry", [] { return Answer{200, R"({"ttl":300,"clients":{"other":{"releases":[]}}})"}; }},
        RefusedReply{"NoClients", [] { return Answer{200, R"({"ttl":300})"}; }},
        RefusedReply{"ReleasesAnObject",
                     [] { return Answer{200, R"({"ttl":300,"clients":{")" + ClientKey() + R"(":{"releases":{}}}})"}; }},
        RefusedReply{"MetaAText",
                     [] {
                       return Answer{200, R"({"ttl":300,"clients":{")" + ClientKey() +
                                              R"(":{"releases":[{"meta":"a"}]}}})"};
                     }},
        RefusedReply{"TTLText", [] { return Answer{200, Reply({Flag("a", "kOn")}, R"("300")")}; }},
        RefusedReply{"TTLFloat", [] { return Answer{200, Reply({Flag("a", "kOn")}, "300.5")}; }},
        RefusedReply{"TTLMissing",
                     [] {
                       std::string body = Reply({Flag("a", "kOn")});
                       // The removed text "ttl":300, is exactly 10 characters long, comma
                       // included, so what remains is still valid JSON without the member.
                       body.replace(body.find(R"("ttl":300,)"), 10, "");
                       return Answer{200, body};
                     }},
        RefusedReply{"TooManyFlags", [] { return Answer{200, ManyFlags(feature::kMaxSluvaneFlags + 1)}; }},
        RefusedReply{"HundredThousandFlags", [] { return Answer{200, ManyFlags(100000)}; }},
        RefusedReply{"PayloadTooLong",
                     [] { return Answer{200, Reply({Flag("a", std::string(feature::kMaxSluvanePayloadBytes + 1, 'x'))})}; }},
        RefusedReply{"Status500", [] { return Answer{500, Reply({Flag("a", "kOn")})}; }, true},
        RefusedReply{"Status503", [] { return Answer{503, Reply({Flag("a", "kOn")})}; }, true},
        RefusedReply{"Dropped", [] { return Answer{.status = 200, .body = Reply({Flag("a", "kOn")}), .drop = true}; }, true}),
    [](const ::testing::TestParamInfo<RefusedReply>& info) { return std::string(info.param.name); });

TEST_F(SluvaneTest, RefusedPortLogsTheErrorEvent) {
  std::string origin = zorvtest::URLWithoutListener();
  origin.pop_back();  // the trailing "/"
  // Overrides the fixture's origin setting for the length of this test. It has to exist before
  // Start.
  const zorvcore::debug::ScDebugEntry refused("zorvappsupport.sluvane.origin.production", origin);
  WriteKey(0, {{"live", "kOn"}}, -10);
  Start();
  // The emptiness check comes first because back() on an empty vector is undefined. The live
  // record's own event may arrive earlier, so the last event is the one examined.
  ASSERT_TRUE(zorvtest::WaitUntil(
      [&] { return !FlagEvents().empty() && std::get<0>(FlagEvents().back()) == "error"; },
      zorvtest::Pump::kMainThread));
  EXPECT_EQ(ReadKey(0), (Records{{"live", {"kOn", feature::kOverride}}}));
  EXPECT_FALSE(feature::CacheKeyExists(feature::kSluvaneSource, 1));
}

// The app reaches its terminating state while the reply is still held, so there is no deferred key
// to promote. The late reply is then stored complete in the deferred key, and the live key keeps
// its old record.
TEST_F(SluvaneTest, ReplyHeldPastAppStateFiveStillLandsWhole) {
  WriteKey(0, {{"live", "kOn"}}, -10);
  server.Script("GET", kPath, Answer{.status = 200, .body = Reply({Flag("x", "kOn"), Flag("y", "kOff")}),
                                     .hold = Answer::Hold::kAnswer});
  Start();
  ASSERT_TRUE(server.WaitForHeld(1));
  appstate::SetState(appstate::kWillTerminate);
  EXPECT_EQ(ReadKey(0), (Records{{"live", {"kOn", feature::kOverride}}}));  // nothing to promote yet
  server.Release();
  ASSERT_TRUE(WaitForDeferredKey());
  ASSERT_TRUE(WaitForFlagEvents(3));
  EXPECT_EQ(ReadKey(1), (Records{{"x", {"kOn", feature::kOverride}}, {"y", {"kOff", feature::kOverride}}}));
  EXPECT_EQ(ReadKey(0), (Records{{"live", {"kOn", feature::kOverride}}}));
}

TEST_F(SluvaneTest, ReplyHeldAtShutdownEndsWithTheErrorEvent) {
  WriteKey(0, {{"live", "kOn"}}, -10);
  server.Script("GET", kPath, Answer{.status = 200, .body = Reply({Flag("x", "kOn")}), .hold = Answer::Hold::kAnswer});
  Start();
  ASSERT_TRUE(server.WaitForHeld(1));
  zorvnet::Shutdown();
  ASSERT_TRUE(zorvtest::WaitUntil(
      [&] { return !FlagEvents().empty() && std::get<0>(FlagEvents().back()) == "error"; },
      zorvtest::Pump::kMainThread));
  // Released after the error event has been seen, so the event must stem from the shutdown and not
  // from the answer.
  server.Release();
  EXPECT_FALSE(feature::CacheKeyExists(feature::kSluvaneSource, 1));
  EXPECT_EQ(ReadKey(0), (Records{{"live", {"kOn", feature::kOverride}}}));
}

// The reply changes "kept", adds "new" and leaves out "old". After promotion "old" is gone, so the
// live key is replaced and not merged.
TEST_F(SluvaneTest, ChangedReplyOnAnExpiredRunReplacesTheLiveKeyAtAppStateFive) {
  WriteKey(0, {{"old", "kOn"}, {"kept", "kOn"}}, -10);
  server.Script("GET", kPath, Answer{200, Reply({Flag("kept", "kOff"), Flag("new", "kOn")}, "600")});
  Start();
  ASSERT_TRUE(WaitForDeferredKey());
  // Checked before the state change: the deferred value is already off, but the live one still
  // decides.
  EXPECT_TRUE(feature::IsFeatureEnabledSluvane("kept"));
  appstate::SetState(appstate::kWillTerminate);
  EXPECT_EQ(ReadKey(0), (Records{{"kept", {"kOff", feature::kOverride}}, {"new", {"kOn", feature::kOverride}}}));
  EXPECT_FALSE(feature::CacheKeyExists(feature::kSluvaneSource, 1));
  EXPECT_FALSE(feature::IsFeatureEnabledSluvane("kept"));
  EXPECT_TRUE(feature::IsFeatureEnabledSluvane("new"));
  feature::FeatureCache live(feature::kSluvaneSource, 0);
  live.ReadCachedValues();
  // The old live key had expired. The reply's ttl of 600 came along with the flags, so the
  // promoted key is current.
  EXPECT_FALSE(live.IsExpired());
  // The promotion runs once: a second state 5 finds a new deferred key and leaves it.
  WriteKey(1, {{"later", "kOn"}}, 100);
  appstate::SetState(appstate::kWillTerminate);
  EXPECT_TRUE(feature::CacheKeyExists(feature::kSluvaneSource, 1));
}

TEST_F(SluvaneTest, CurrentCacheDownloadsNothingAndReportsItsRecords) {
  // A ttl of 3600 keeps the live key current, which is what holds back the download.
  WriteKey(0, {{"one", "kOn"}, {"two", "payload"}}, 3600);
  server.Script("GET", kPath, Answer{200, Reply({})});
  Start();
  ASSERT_TRUE(WaitForFlagEvents(2));
  // Exactly the two cached records are reported; without a reply the two test flags produce no
  // events.
  EXPECT_EQ(FlagEvents(), (std::vector<FlagEvent>{{"enabled", "one", "kOn"}, {"enabled", "two", "payload"}}));
  RegisterUser(UserID("changed-"));
  EXPECT_TRUE(zorvnet::WaitUntilIdle(zorvtest::kWaitLimit));
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(tokens.Calls(), 0u);
}

TEST_F(SluvaneTest, SwitchOffDoesNothingButStillAnswersFromTheLiveKey) {
  WriteKey(0, {{"sluvane-fallback", "kOff"}}, -10);
  // Calls the hook directly instead of Start, so the client stays switched off. The hook still
  // returns true, and neither requests nor events follow.
  EXPECT_TRUE(feature::StartSluvane());
  RegisterUser(UserID("changed-"));
  zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_TRUE(FlagEvents().empty());
  // The feature is enabled by default, so false can come from the cached "kOff" alone. Once the
  // key is deleted, the default true returns.
  EXPECT_FALSE(feature::IsFeatureEnabledSluvane("sluvane-fallback"));
  feature::DeleteCacheKey(feature::kSluvaneSource, 0);
  EXPECT_TRUE(feature::IsFeatureEnabledSluvane("sluvane-fallback"));
}

TEST_F(SluvaneTest, EmptyUserGUIDStartsNoDownloadAndSpendsTheGuard) {
  // Replaces the user registered in SetUp with one whose id is empty, before the client starts.
  zorvappsupport::LicenseInfo::RegisterLicenseInfo(U8(""), U8("nobody@example.org"), "free");
  zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
  server.Script("GET", kPath, Answer{200, Reply({})});
  Start();
  // A usable id arriving later does not help: the attempt with the empty id has used up the single
  // download of the process.
  RegisterUser(UserID("later-"));
  EXPECT_TRUE(zorvnet::WaitUntilIdle(zorvtest::kWaitLimit));
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(tokens.Calls(), 0u);
}

TEST_F(SluvaneTest, FailedTokenStartsNoRequest) {
  // The token host refuses with 401, so there is no bearer token to send and the flag server must
  // see no request.
  tokens.AnswerAtOnce(401, R"({"error":"denied"})");
  server.Script("GET", kPath, Answer{200, Reply({})});
  Start();
  ASSERT_TRUE(zorvtest::WaitUntil(
      [&] { return traces.Text("Sluvane").find("QIS access token failed, result: -") != std::string::npos; },
      zorvtest::Pump::kMainThread));
  EXPECT_TRUE(zorvnet::WaitUntilIdle(zorvtest::kWaitLimit));
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_FALSE(feature::CacheKeyExists(feature::kSluvaneSource, 1));
}

TEST_F(SluvaneTest, EmptySettingStopsTheDownloadBeforeAnyRequest) {
  for (const char* setting : {"zorvappsupport.sluvane.origin.production", "zorvappsupport.sluvane.client_id.production",
                              "zorvappsupport.sluvane.client_secret.production"}) {
    // The once-per-process guard would otherwise stop the second and third rounds by itself, and
    // they would pass without testing their setting.
    feature::ResetSluvaneForTesting();
    // Lives for one round, so the other settings keep the fixture's values and one setting at a
    // time is empty.
    const zorvcore::debug::ScDebugEntry empty(setting, "");
    server.Script("GET", kPath, Answer{200, Reply({})});
    Start();
    EXPECT_TRUE(zorvnet::WaitUntilIdle(zorvtest::kWaitLimit));
    EXPECT_TRUE(server.Requests().empty()) << setting;
    EXPECT_EQ(tokens.Calls(), 0u) << setting;
    // The trace has to name the empty setting. The capture spans the rounds, but the three names
    // differ, so an earlier round cannot satisfy this check.
    EXPECT_NE(traces.Text("Sluvane").find(setting), std::string::npos);
  }
}

}  // namespace
}  // namespace sluvanetest

namespace sluvanetest {
namespace {

// The clock stands still at kNow, so the stored expiry can be compared exactly.
TEST(SluvaneParse, TTLGivesTheExpiryWithoutWrapping) {
  zorvcore::utility::ScTestClock clock;
  constexpr std::uint64_t kNow = 1'800'000'000;
  clock->SetSystemTime(kNow * zorvcore::utility::kSystemTicksPerSecond);
  // A source name of its own keeps this test away from the keys that the client's tests use.
  const UTF8String source = U8("ParseSource");
  const UTF8String productKey = U8("PARSE");
  const std::string clientKey = S(feature::MakeSluvaneClientKey(productKey));
  struct Case {
    std::string ttl;
    std::uint64_t expiry;
  };
  // With kNow at 1800000000, a ttl of 300 gives 1800000300 and -100 gives 1799999900. The smallest
  // signed value would go below zero and stops at 0. The largest unsigned value is limited to the
  // signed maximum before it is added, and that sum still fits into 64 unsigned bits.
  const std::vector<Case> cases = {
      {"300", kNow + 300},
      {"-100", kNow - 100},
      {"-9223372036854775808", 0},
      {"18446744073709551615", kNow + 9223372036854775807ull},
  };
  for (const Case& testCase : cases) {
    // An empty release list is a valid reply: the deferred key gets an expiry time and no records.
    // Each round overwrites the key of the round before.
    feature::ParsePayload(productKey, source,
                          U8(R"({"ttl":)" + testCase.ttl + R"(,"clients":{")" + clientKey + R"(":{"releases":[]}}})"));
    feature::FeatureCache cache(source, 1);
    cache.ReadCachedValues();
    EXPECT_EQ(cache.GetExpiryTime(), testCase.expiry) << testCase.ttl;
    EXPECT_TRUE(cache.GetFeatures().empty());
  }
  feature::DeleteCacheKey(source, 1);
}

}  // namespace
}  // namespace sluvanetest
