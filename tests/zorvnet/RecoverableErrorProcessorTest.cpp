// The recoverable-error stage in front of a scripted last stage; retries wait 1 ms here.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <zorvnet/RecoverableErrorProcessor.h>

#include "FakeProcessor.h"
#include "Recorder.h"

namespace zorvnettest {
namespace {

using zorvcore::Guid;
using zorvcore::ImmutableString;
using zorvnet::Response;

const ImmutableString kURL("https://service.example/items");

std::shared_ptr<Response> ConnectivityFailure() {
  auto response = std::make_shared<Response>(zorvnet::kStatusTransportFailure);
  response->SetFailedBeforeConnecting(true);
  return response;
}

// A stage whose own rule replaces the library's: only 418 may pass.
class TeapotRecovery : public zorvnet::http::RecoverableErrorProcessor {
 public:
  explicit TeapotRecovery(const std::shared_ptr<RequestProcessor>& next) : RecoverableErrorProcessor({}, next, {}) {}

 protected:
  bool IsRecoverableError(const ImmutableString&, const std::shared_ptr<Response>& response) override {
    return response && response->GetStatus() == 418;
  }
};

// A stage that, while it judges a failure, has another thread cancel the request and waits until that cancel
// has returned: the cancel lands between the failure check and the parking for the next try.
class CancelWhileJudging : public zorvnet::http::RecoverableErrorProcessor {
 public:
  explicit CancelWhileJudging(const std::shared_ptr<RequestProcessor>& next)
      : RecoverableErrorProcessor({}, next, {zorvnet::kStatusServiceUnavailable}) {}

 protected:
  bool IsRecoverableError(const ImmutableString& url, const std::shared_ptr<Response>& response) override {
    if (response && response->GetStatus() == zorvnet::kStatusServiceUnavailable) {
      const Guid id = mCancelID;
      std::thread([this, id] { TryToCancelRequest(id); }).join();
    }
    return RecoverableErrorProcessor::IsRecoverableError(url, response);
  }

 public:
  Guid mCancelID;
};

class RecoverableErrorProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override { mStage->SetRetryPolicy(2, std::chrono::milliseconds(1)); }
  void TearDown() override { mFake->ForgetCalls(); }

  std::shared_ptr<FakeProcessor> mFake = std::make_shared<FakeProcessor>();
  std::atomic<int> mRecovering{0};
  std::atomic<int> mRecovered{0};
  std::shared_ptr<zorvnet::http::RecoverableErrorProcessor> mStage = zorvnet::http::RecoverableErrorProcessor::Create(
      [this](bool recovering) { ++(recovering ? mRecovering : mRecovered); }, mFake, {zorvnet::kStatusServiceUnavailable});
  Recorder mRecorder;
};

TEST_F(RecoverableErrorProcessorTest, TriesAgainUntilTheRequestSucceeds) {
  const Guid id = Guid::CreateUnique();
  ASSERT_TRUE(mStage->GET(id, mRecorder.Callback(), kURL, {}, {}));
  mFake->Answer(0, 503);
  ASSERT_TRUE(mFake->WaitForCalls(2));
  mFake->Answer(1, ConnectivityFailure());
  ASSERT_TRUE(mFake->WaitForCalls(3));
  mFake->Answer(2, 200);
  ASSERT_TRUE(mRecorder.WaitFor(1));
  EXPECT_EQ(mRecorder.Single().requestID, id);
  EXPECT_EQ(mRecorder.Single().response->GetStatus(), 200);
  EXPECT_EQ(mFake->Calls()[2].requestID, id);
  EXPECT_EQ(mRecovering.load(), 2);
  EXPECT_EQ(mRecovered.load(), 1);
}

TEST_F(RecoverableErrorProcessorTest, DeliversTheLastFailureOnceTheRetriesAreSpent) {
  ASSERT_TRUE(mStage->POST(Guid::CreateUnique(), mRecorder.Callback(), kURL, {}, {}, {}));
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(mFake->WaitForCalls(i + 1));
    mFake->Answer(i, 503);
  }
  ASSERT_TRUE(mRecorder.WaitFor(1));
  EXPECT_EQ(mRecorder.Single().response->GetStatus(), 503);
  EXPECT_EQ(mFake->CallCount(), 3u);
}

TEST_F(RecoverableErrorProcessorTest, DeliversOtherOutcomesAtOnce) {
  struct Case {
    std::string name;
    std::function<bool(const zorvnet::http::CompletionFunction&)> send;
    std::shared_ptr<Response> answer;
  };
  auto& stage = *mStage;
  const auto get = [&](const auto& done) { return stage.GET(Guid::CreateUnique(), done, kURL, {}, {}); };
  const std::vector<Case> cases = {
      {"success", get, std::make_shared<Response>(200)},
      {"a status not in the list", get, std::make_shared<Response>(404)},
      {"a failure after connecting", get, std::make_shared<Response>(zorvnet::kStatusTransportFailure)},
      {"a cancelled request", get, std::make_shared<Response>(zorvnet::kStatusCancelled)},
      {"no response", get, nullptr},
      {"a PATCH, which is never recovered",
       [&](const auto& done) { return stage.PATCH(Guid::CreateUnique(), done, kURL, {}, {}, {}); },
       std::make_shared<Response>(503)},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_TRUE(cases[i].send(mRecorder.Callback()));
    mFake->Answer(i, cases[i].answer);
    ASSERT_EQ(mRecorder.Completions().size(), i + 1);
    EXPECT_EQ(mRecorder.Completions()[i].response, cases[i].answer);
    EXPECT_EQ(mFake->CallCount(), i + 1);
  }
  EXPECT_EQ(mRecovering.load(), 0);
}

TEST_F(RecoverableErrorProcessorTest, DeliversFailuresAsTheyComeWhenRecoveryIsOff) {
  mStage->SetShouldRecoverErrors(false);
  ASSERT_TRUE(mStage->GET(Guid::CreateUnique(), mRecorder.Callback(), kURL, {}, {}));
  mFake->Answer(0, ConnectivityFailure());
  EXPECT_EQ(mRecorder.Single().response->GetStatus(), zorvnet::kStatusTransportFailure);
  EXPECT_EQ(mFake->CallCount(), 1u);
}

TEST_F(RecoverableErrorProcessorTest, CancellingARequestThatWaitsForItsNextTryCompletesIt) {
  mStage->SetRetryPolicy(2, std::chrono::hours(1));
  const Guid id = Guid::CreateUnique();
  ASSERT_TRUE(mStage->GET(id, mRecorder.Callback(), kURL, {}, {}));
  mFake->Answer(0, 503);
  mStage->TryToCancelRequest(id);
  EXPECT_EQ(mRecorder.Single().response->GetStatus(), zorvnet::kStatusCancelled);
  EXPECT_EQ(mFake->CallCount(), 1u);
  EXPECT_EQ(mFake->Cancelled(), std::vector<Guid>{id});
}

TEST_F(RecoverableErrorProcessorTest, ACancelWhileAFailureIsJudgedEndsTheRequestOnce) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto fake = std::make_shared<FakeProcessor>();
    auto stage = std::make_shared<CancelWhileJudging>(fake);
    // A lost cancel would leave the request waiting an hour for its next try.
    stage->SetRetryPolicy(2, std::chrono::hours(1));
    Recorder recorder;
    stage->mCancelID = Guid::CreateUnique();
    ASSERT_TRUE(stage->GET(stage->mCancelID, recorder.Callback(), kURL, {}, {}));
    std::thread([&] { fake->Answer(0, 503); }).join();
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_EQ(recorder.Single().response->GetStatus(), zorvnet::kStatusCancelled);
    stage->Shutdown();  // would complete a request still waiting for its try a second time
    EXPECT_EQ(recorder.Completions().size(), 1u);
    EXPECT_EQ(fake->CallCount(), 1u);
    fake->ForgetCalls();
  }
}

TEST_F(RecoverableErrorProcessorTest, ShutdownCompletesWaitingRequestsAndStopsRetrying) {
  mStage->SetRetryPolicy(2, std::chrono::hours(1));
  ASSERT_TRUE(mStage->GET(Guid::CreateUnique(), mRecorder.Callback(), kURL, {}, {}));
  mFake->Answer(0, 503);
  mStage->Shutdown();
  EXPECT_EQ(mRecorder.Single().response->GetStatus(), zorvnet::kStatusCancelled);
  EXPECT_EQ(mFake->ShutdownCount(), 1);
}

TEST_F(RecoverableErrorProcessorTest, DoesNotRepeatAStreamingGETThatDeliveredData) {
  std::size_t received = 0;
  ASSERT_TRUE(mStage->StreamingGET(
      Guid::CreateUnique(), [&](const Guid&, const std::uint8_t*, std::uint64_t count, std::uint64_t,
                                const zorvnet::Progress&, const zorvnet::ResponseHeaders&) { received += count; },
      mRecorder.Callback(), kURL, {}, {}));
  const auto call = mFake->Calls().at(0);
  const std::uint8_t bytes[3] = {1, 2, 3};
  call.onData(call.requestID, bytes, 3, 3, {}, {});
  mFake->Answer(0, ConnectivityFailure());
  EXPECT_EQ(received, 3u);
  EXPECT_EQ(mRecorder.Single().response->GetStatus(), zorvnet::kStatusTransportFailure);
  EXPECT_EQ(mFake->CallCount(), 1u);
}

TEST_F(RecoverableErrorProcessorTest, ADerivedStageDecidesWhatIsRecoverable) {
  auto stage = std::make_shared<TeapotRecovery>(mFake);
  stage->SetRetryPolicy(1, std::chrono::milliseconds(1));
  ASSERT_TRUE(stage->GET(Guid::CreateUnique(), mRecorder.Callback(), kURL, {}, {}));
  mFake->Answer(0, 418);
  ASSERT_TRUE(mFake->WaitForCalls(2));
  mFake->Answer(1, ConnectivityFailure());
  ASSERT_TRUE(mRecorder.WaitFor(1));
  EXPECT_TRUE(Response::IsNetworkConnectivityError(mRecorder.Single().response));
  EXPECT_EQ(mFake->CallCount(), 2u);
}

}  // namespace
}  // namespace zorvnettest
