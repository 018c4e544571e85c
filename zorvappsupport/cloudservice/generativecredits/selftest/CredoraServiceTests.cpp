// Self-test cases of the credits client, run by the host ("test.run=CredoraServiceTests"): the reply handling
// of GetBalance and GetFeatureCosts behind a double that answers the token and the request at once.
#include <utest/utest.h>

#include <atomic>
#include <chrono>
#include <string>

#include <zorvcore/DebugDatabase.h>
#include <zorvcore/RecycledMemory.h>

#include "zorvappsupport/cloudservice/generativecredits/CredoraService.h"

namespace zorvappsupport::generativecredits {
namespace {

// Answers Authenticate with a ready 0 and every request at once with status 200 and `body`.
class MockCredoraService : public CredoraService {
 public:
  explicit MockCredoraService(std::string body) : mBody(std::move(body)) {}
  using CredoraService::ConfigureService;

  std::atomic<int> authenticateCalls{0};
  // Atomic because the request methods run on the IO-bound executor while the test thread reads
  // the count; mutable because those methods are const.
  mutable std::atomic<int> sendCalls{0};
  mutable std::string lastBody;

 protected:
  // Replaces the token fetch, so no Authorization value is stored here; the continuation in
  // AuthenticateThen sees code 0 and goes on to send.
  zorvcore::async::Future<int> Authenticate() override {
    ++authenticateCalls;
    return zorvcore::async::MakeReadyFuture(0);
  }
  bool MakeHttpGETRequest(const zorvcore::Guid& requestID, const zorvcore::ImmutableString&,
                          const zorvnet::HTTPHeaders&, const zorvnet::SecretHeaders&,
                          const ReplyHandler& handler) const override {
    ++sendCalls;
    // The reply arrives before this call returns, so the promise is already settled when the
    // client asks it for its future.
    handler(requestID, Answer());
    return true;
  }
  bool MakeHttpPOSTRequest(const zorvcore::Guid& requestID, const zorvcore::ImmutableString&,
                           const zorvnet::HTTPHeaders&, const zorvnet::SecretHeaders&, const zorvnet::Body& body,
                           const ReplyHandler& handler) const override {
    ++sendCalls;
    // Stored before the handler runs: the handler settles the promise, and the test thread reads
    // this plain string once the future is ready.
    lastBody = std::string(zorvcore::AsStringView(body->AsUTF8View()));
    handler(requestID, Answer());
    return true;
  }

 private:
  std::shared_ptr<zorvnet::Response> Answer() const {
    return std::make_shared<zorvnet::Response>(200, zorvnet::ResponseHeaders{},
                                               zorvcore::utility::RecycledMemory::CreateCopy(mBody));
  }
  std::string mBody;
};

// A double configured like a client from Create, against the credits host set now.
std::shared_ptr<MockCredoraService> MakeMock(std::string body) {
  auto mock = std::make_shared<MockCredoraService>(std::move(body));
  // Any code but 0 gives an empty pointer, on which both cases stop before they make a call.
  if (mock->ConfigureService(zorvcore::Std8ToUTF8String("selftest-client"), zorvcore::Std8ToUTF8String("secret")) != 0) {
    return nullptr;
  }
  return mock;
}

// Bounds the wait for a continuation that runs on another executor; it is used up only if the
// future never settles.
constexpr auto kOneDay = std::chrono::hours(24);

}  // namespace

UTEST("zorvappsupport.generativecredits.CredoraServiceTests", TestGetBalance) {
  // GetBalance reads this setting itself at the call, so the credits host of the configuration
  // plays no part. With the staging switch on it would read the staging key instead.
  zorvcore::debug::ScDebugEntry host("generative.host.production", "127.0.0.1:9");
  auto mock = MakeMock(R"({"total":{"quota":{"total":150,"available":100,"used":50}}})");
  ASSERT_TRUE(mock);
  const auto balance = mock->GetBalance();
  ASSERT_TRUE(balance.WaitFor(kOneDay));
  EXPECT_EQ(mock->authenticateCalls.load(), 1);
  EXPECT_EQ(mock->sendCalls.load(), 1);
  ASSERT_TRUE(balance.HasValue());
  // The three amounts differ, so taking `total` (150) or `used` (50) in place of `available` would
  // fail here.
  EXPECT_EQ(balance.GetValue(), 100);
}

UTEST("zorvappsupport.generativecredits.CredoraServiceTests", TestGetFeatureCosts) {
  zorvcore::debug::ScDebugEntry host("credits.host.production", "127.0.0.1:9");
  auto mock = MakeMock(R"({"features":{"extend:video":{"cost":{"numGeneration":1,"credits":9}}}})");
  ASSERT_TRUE(mock);
  const auto costs = mock->GetFeatureCosts({zorvcore::Std8ToUTF8String("extend:video")},
                                           {{zorvcore::Std8ToUTF8String("videoDuration"),
                                             zorvcore::Std8ToUTF8String("2")}});
  ASSERT_TRUE(costs.WaitFor(kOneDay));
  EXPECT_EQ(mock->authenticateCalls.load(), 1);
  EXPECT_EQ(mock->sendCalls.load(), 1);
  ASSERT_TRUE(costs.HasValue());
  const CredoraService::FeatureCosts expected = {{zorvcore::Std8ToUTF8String("extend:video"), 9}};
  EXPECT_EQ(costs.GetValue(), expected);
  // Pins the request format: the feature goes out with count 1, and the metadata value stays a
  // JSON string, "2", not a number.
  EXPECT_EQ(mock->lastBody, R"({"features":{"extend:video":1},"metadata":{"videoDuration":"2"}})");
}

}  // namespace zorvappsupport::generativecredits
