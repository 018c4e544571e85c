// Every client that sends a credential of its own: the header still arrives as before, and once the call is
// over neither the token, nor the header's value, nor the API key of a replaced user record is held interned.
// (The identity service's own calls and the service chain: tests/cloudservice/SecretsTest.cpp.)
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <zorvcore/ImmutableString.h>
#include <zorvcore/Json.h>
#include <zorvcore/MainThread.h>
#include <zorvnet/Requests.h>

#include "Fixture.h"
#include "zorvappsupport/analytics/AccountManagmentAPI.h"
#include "zorvappsupport/analytics/src/EventLogger.h"
#include "zorvappsupport/analytics/src/SplunkLogger.h"
#include "zorvappsupport/cloudservice/generativecredits/CredoraService.h"
#include "zorvappsupport/cloudservice/generativecredits/KLVService.h"
#include "zorvappsupport/feature/FeatureCache.h"
#include "zorvappsupport/feature/Sluvane.h"
#include "zorvappsupport/feature/src/SluvaneClient.h"
#include "zorvappsupport/licenseinfo/LicenseInfo.h"
#include "zorvappsupport/pictal/License.h"
#include "zorvappsupport/pictal/Search.h"

namespace {

using namespace zorvappsupport;
using webtest::U8;
using zorvcore::ImmutableString;
using zorvcore::debug::ScDebugEntry;

// Makes one real call through each web client against the local TLS server and checks that its
// credential reached the server and then left the string intern table. The debug entries of the
// fixture point the clients at the server, the token host hands out a token made for the row, and
// the server records the request. Each row of the table must finish its call and drop the owners
// it created, because the loop asks for the strings right afterwards. Server, token host and user
// record are shared by the rows, so they run strictly one after another.
zorvcore::UTF16String U16(const std::string& text) { return zorvcore::UTF8to16(U8(text)); }

// The GUID makes the value new to the process, so a later answer of IsInterned speaks about this
// value alone and not about an equal string held elsewhere.
std::string Unique(const std::string& prefix) {
  return prefix + zorvcore::UTF8ToStd8String(zorvcore::Guid::CreateUnique().AsUTF8String());
}

// Pumps the main thread after registering, so that work queued there by the change of record has
// run before the caller goes on. Without the pump an old record could still be referred to when
// the test looks for its key.
void RegisterUser(const LicenseInfo::LicenseInfoData& record) {
  LicenseInfo::RegisterLicenseInfo(record);
  zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
}

// Waits until `done` has been called.
class Ended {
 public:
  // Takes the same mutex as Wait, since the client may make the call from another thread than the
  // one that waits.
  void operator()() {
    const std::lock_guard lock(mMutex);
    mEnded = true;
  }
  // Pumps the main thread while waiting, so a callback delivered there can run although the test
  // occupies that thread. The lock is held for one look at the flag at a time, which lets the
  // callback in between two looks.
  bool Wait() const {
    return zorvtest::WaitUntil([this] {
      const std::lock_guard lock(mMutex);
      return mEnded;
    }, zorvtest::Pump::kMainThread);
  }

 private:
  // Mutable because Wait is const and still has to lock.
  mutable std::mutex mMutex;
  bool mEnded = false;
};

// The base class is built first, so its server and host are ready when the entries below are
// initialised from them. The entries live as long as the test object, which covers all rows.
class ClientSecretsTest : public webtest::WebClientTest {
 protected:
  // Fills in the production fields. The client ID comes from the caller because the loop makes a
  // new one for each row; the other values are fixed and are not among the strings looked up
  // later.
  std::shared_ptr<pictal::ClientPictalConnection> PictalConnection(const std::string& clientID) const {
    auto connection = std::make_shared<pictal::ClientPictalConnection>();
    connection->mProduct = ImmutableString("product");
    connection->mClientIDProduction = ImmutableString(clientID);
    connection->mClientSecretProduction = ImmutableString("secret");
    connection->mAPIKeyProduction = ImmutableString("key");
    return connection;
  }

  ScDebugEntry pictalHost{"pictal.api.host.production", host};
  ScDebugEntry trackingHost{"piip.host.production", host};
  ScDebugEntry trackingSecret{"piip.client_secret.production", "prd-0123456789abcdef0123456789abcdef"};
  ScDebugEntry flagOrigin{"zorvappsupport.sluvane.origin.production", server.URL()};
  ScDebugEntry flagClient{"zorvappsupport.sluvane.client_id.production", Unique("flags-")};
  ScDebugEntry flagSecret{"zorvappsupport.sluvane.client_secret.production", Unique("gm1-")};
  ScDebugEntry remoteLogHost{"splunk.ingest.host.production", host};
};

TEST_F(ClientSecretsTest, NoClientKeepsACredentialInterned) {
  // One key serves the whole test: the workflows row captures it by reference, and the checks
  // after the loop need the same value to show that it was sent and then let go.
  const std::string apiKey = Unique("user-api-key-");
  struct Case {
    const char* what;
    // Used twice: to script the server's answer and to compare with the path of the request that
    // arrived.
    const char* path;
    std::string answer;
    const char* header;  // as the server records it
    bool bearer;         // the header's value is "Bearer <token>", else the token itself
    // Runs the client's call to its end; the token comes from the token host, or is the host's own.
    std::function<void(const std::string& clientID, const std::string& token)> call;
  };
  // The rows run in this order. A failed ASSERT inside a row's lambda leaves only that lambda; the
  // loop still goes on to its own checks of the request.
  const Case cases[] = {
      {"credits balance (GET)", "/v1/credits/balance", R"({"total":{"quota":{"available":1}}})", "authorization", true,
       [](const std::string& clientID, const std::string&) {
         // The service is a local of the lambda, so this reference to it is gone before the loop
         // looks for the token.
         const auto service = generativecredits::CredoraService::Create(U8(clientID), U8("secret"));
         ASSERT_TRUE(service);
         // Settling is enough, with a value or a failure, since the row is about the header and
         // not about the parsed answer.
         ASSERT_TRUE(webtest::Settles(service->GetBalance()));
       }},
      {"credits costs (POST)", "/v2/credits/cost", R"({"features":{}})", "authorization", true,
       [](const std::string& clientID, const std::string&) {
         const auto service = generativecredits::CredoraService::Create(U8(clientID), U8("secret"));
         ASSERT_TRUE(service);
         ASSERT_TRUE(webtest::Settles(service->GetFeatureCosts({U8("a")}, {})));
       }},
      {"workflows", "/workflows/v1", "[]", "authorization", true,
       [&apiKey](const std::string& clientID, const std::string&) {
         // The key travels in the user record and not in the service's arguments, so the record
         // has to be registered before the call.
         LicenseInfo::LicenseInfoData record;
         record.mUserGUID = U8("user-7");
         record.mAPIKey = apiKey;
         RegisterUser(record);
         const auto service = generativecredits::KLVService::Create(U8(clientID), U8("secret"));
         ASSERT_TRUE(service);
         ASSERT_TRUE(webtest::Settles(service->GetWorkflowsData({})));
         RegisterUser({});  // the key's owner goes
       }},
      {"Pictal licence information", "/Rest/Libraries/1/Member/Profile", R"({"purchase_options":{"state":"ok"}})",
       "authorization", true,
       [this](const std::string& clientID, const std::string&) {
         // Takes no callback, unlike the two rows that follow: the result goes into the out
         // parameter.
         pictal::PictalAssetLicenseInfo info;
         pictal::GetPictalAssetLicenseInfo(U16("7"), PictalConnection(clientID), info);
       }},
      {"Pictal licensing", "/Rest/Libraries/1/Content/License", R"({"contents":{}})", "authorization", true,
       [this](const std::string& clientID, const std::string&) {
         // The callback refers to this local, which is why the row waits for it before returning.
         Ended ended;
         pictal::LicenseAsset(U16("7"), pictal::LicenseType::kStandard, PictalConnection(clientID),
                              std::make_shared<pictal::LicenseCallback>(
                                  [&](bool, pictal::LicenseType, const ImmutableString&) { ended(); }));
         ASSERT_TRUE(ended.Wait());
       }},
      {"Pictal search", "/Rest/Media/1/Search/Files", R"({"nb_results":0,"files":[]})", "authorization", true,
       [this](const std::string& clientID, const std::string&) {
         Ended ended;
         pictal::search::Search({U16("words")}, {}, {}, PictalConnection(clientID), 0, 1,
                                std::make_shared<pictal::search::SearchCallback>(
                                    [&](pictal::search::Error, const pictal::search::Results&) { ended(); }));
         ASSERT_TRUE(ended.Wait());
       }},
      {"remote flags", "/vrelk/api/v2/feature", "{}", "authorization", true,
       [this](const std::string&, const std::string&) {
         // The flag state outlives a single test object, so the row resets it and its cache before
         // the call, to force a request, and again afterwards, to let go of what the call left.
         feature::ResetSluvaneForTesting();
         feature::DeleteCacheKey(feature::kSluvaneSource, 0);
         LicenseInfo::LicenseInfoData record;
         record.mUserGUID = U8(Unique("guid-"));
         RegisterUser(record);
         // Counted just before the start: nothing is handed back when the flags arrive, so the row
         // recognises its request by the list growing past this number.
         const std::size_t sent = server.Requests().size();
         feature::EnableSluvane(true);
         ASSERT_TRUE(feature::StartSluvane());
         ASSERT_TRUE(zorvtest::WaitUntil([&] { return server.Requests().size() > sent; }));
         // A recorded request has reached the server but its answer may still be under way; the
         // reset below has to wait for the end of it.
         ASSERT_TRUE(zorvnet::WaitUntilIdle(zorvtest::kWaitLimit));
         feature::ResetSluvaneForTesting();
         feature::DeleteCacheKey(feature::kSluvaneSource, 1);
       }},
      {"user-tracking flag", "/fetch_user_tracking_flag", R"({"tracking_flag":"PII"})", "access-token", false,
       [](const std::string&, const std::string&) {
         Ended ended;
         ASSERT_TRUE(analytics::IssueFetchUserTrackingRequest([&](int, bool) { ended(); }));
         ASSERT_TRUE(ended.Wait());
       }},
      {"remote logger", "/ingest/", "{}", "authorization", true,
       [](const std::string&, const std::string& token) {
         // Here the finished header value is handed over by the test itself, and the metadata owns
         // it until the reset at the end of the row.
         analytics::SetSplunkLoggerMetadata(true, U8("user"), U8("session"), U8("Bearer " + token), U8("project"),
                                            {}, {}, false, false);
         Ended ended;
         analytics::PostSplunkBatch(zorvcore::serialization::grammar::array(),
                                    [&](bool) { ended(); }, zorvnet::http::GetGlobalRequestProcessor());
         ASSERT_TRUE(ended.Wait());
         analytics::ResetSplunkLoggerMetadata();  // the authorization's owner lets go of it
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new token for each row, so a string left behind by one client cannot be blamed on the
    // next.
    const std::string token = Unique("secret-token-");
    tokens.AnswerAtOnce(200, zorvtest::TokenAnswer(token));
    server.Script(c.path, zorvtest::Answer{200, c.answer});
    // The server's list grows over all rows. With three requests recorded before a row, exactly
    // four must be there after it, so a repeated request fails the row too.
    const std::size_t before = server.Requests().size();
    c.call(Unique("client-"), token);
    // A request still winding down could hold its header, so the lookups below only mean something
    // once the network is idle.
    ASSERT_TRUE(zorvnet::WaitUntilIdle(zorvtest::kWaitLimit));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().path, c.path);
    // For the user-tracking row this is the bare token, and the loop below then looks up the same
    // string twice.
    const std::string value = c.bearer ? "Bearer " + token : token;
    EXPECT_EQ(requests.back().Header(c.header), value);
    // Interning goes by the whole text: "Bearer x" and "x" are separate entries, and either one
    // alone would keep the credential readable.
    for (const std::string& secret : {token, value}) EXPECT_FALSE(ImmutableString::IsInterned(secret)) << secret;
  }
  // The API key is a second header of one row only, so it is checked here and not in the table.
  for (const auto& request : server.Requests()) {
    if (request.path == "/workflows/v1") {
      EXPECT_EQ(request.Header("x-api-key"), apiKey);
    }
  }
  // Holds because the workflows row replaced the record with an empty one after its call.
  EXPECT_FALSE(ImmutableString::IsInterned(apiKey));
}

}  // namespace
