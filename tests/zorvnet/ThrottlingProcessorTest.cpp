// The throttling stages in front of a scripted last stage.

#include <gtest/gtest.h>

#include <zorvnet/ThrottlingReadProcessor.h>
#include <zorvnet/ThrottlingWriteProcessor.h>

#include "FakeProcessor.h"
#include "Recorder.h"

namespace zorvnettest {
namespace {

using zorvcore::Guid;
using zorvcore::ImmutableString;

const ImmutableString kURL("https://service.example/items");

class ThrottlingProcessorTest : public ::testing::Test {
 protected:
  void TearDown() override { mFake->ForgetCalls(); }
  bool Get(const Guid& id = Guid::CreateUnique()) { return mReads->GET(id, mRecorder.Callback(), kURL, {}, {}); }

  std::shared_ptr<FakeProcessor> mFake = std::make_shared<FakeProcessor>();
  std::shared_ptr<zorvnet::http::ThrottlingProcessor> mReads = zorvnet::http::ThrottlingReadProcessor::Create(2, mFake);
  Recorder mRecorder;
};

TEST_F(ThrottlingProcessorTest, HoldsRequestsBeyondTheLimitAndSendsThemInOrder) {
  std::vector<Guid> ids(4);
  for (auto& id : ids) {
    id = Guid::CreateUnique();
    ASSERT_TRUE(Get(id));
  }
  ASSERT_EQ(mFake->CallCount(), 2u);
  EXPECT_EQ(mReads->GetRunningCount(), 2u);
  EXPECT_EQ(mReads->GetWaitingCount(), 2u);

  mFake->Answer(1, 200);
  ASSERT_EQ(mFake->CallCount(), 3u);
  EXPECT_EQ(mFake->Calls()[2].requestID, ids[2]);
  mFake->Answer(0, 200);
  ASSERT_EQ(mFake->CallCount(), 4u);
  EXPECT_EQ(mFake->Calls()[3].requestID, ids[3]);
  mFake->Answer(2, 200);
  mFake->Answer(3, 204);

  const auto completions = mRecorder.Completions();
  ASSERT_EQ(completions.size(), 4u);
  EXPECT_EQ(completions[0].requestID, ids[1]);
  EXPECT_EQ(completions[3].response->GetStatus(), 204);
  EXPECT_EQ(mReads->GetRunningCount(), 0u);
  EXPECT_EQ(mReads->GetWaitingCount(), 0u);
}

TEST_F(ThrottlingProcessorTest, LimitsOnlyItsOwnKind) {
  auto writes = zorvnet::http::ThrottlingWriteProcessor::Create(1, mFake);
  const auto body = zorvnet::RecycledMemory::CreateCopy(std::string_view("x"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(mReads->POST(Guid::CreateUnique(), mRecorder.Callback(), kURL, body, {}, {}));
  EXPECT_EQ(mFake->CallCount(), 3u);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(writes->GET(Guid::CreateUnique(), mRecorder.Callback(), kURL, {}, {}));
  EXPECT_EQ(mFake->CallCount(), 6u);

  const std::vector<std::function<bool()>> writeVerbs = {
      [&] { return writes->PUT(Guid::CreateUnique(), mRecorder.Callback(), kURL, body, {}, {}); },
      [&] { return writes->PUTForm(Guid::CreateUnique(), mRecorder.Callback(), kURL, {}, {}, {}); },
      [&] { return writes->POSTForm(Guid::CreateUnique(), mRecorder.Callback(), kURL, {}, {}, {}); },
      [&] { return writes->PATCH(Guid::CreateUnique(), mRecorder.Callback(), kURL, body, {}, {}); },
      [&] { return writes->DEL(Guid::CreateUnique(), mRecorder.Callback(), kURL, {}, {}); },
  };
  for (const auto& verb : writeVerbs) ASSERT_TRUE(verb());
  // The first write went out; the other four wait for it.
  EXPECT_EQ(mFake->CallCount(), 7u);
  EXPECT_EQ(writes->GetWaitingCount(), 4u);
  EXPECT_EQ(mFake->Calls()[6].verb, "PUT");
}

TEST_F(ThrottlingProcessorTest, ANonPositiveLimitLetsEverythingThrough) {
  auto unlimited = zorvnet::http::ThrottlingReadProcessor::Create(0, mFake);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(unlimited->GET(Guid::CreateUnique(), mRecorder.Callback(), kURL, {}, {}));
  EXPECT_EQ(mFake->CallCount(), 5u);
}

TEST_F(ThrottlingProcessorTest, CancellingAWaitingRequestCompletesItWithoutSendingIt) {
  ASSERT_TRUE(Get());
  ASSERT_TRUE(Get());
  const Guid waiting = Guid::CreateUnique();
  ASSERT_TRUE(Get(waiting));
  mReads->TryToCancelRequest(waiting);
  const Completion cancelled = mRecorder.Single();
  EXPECT_EQ(cancelled.requestID, waiting);
  EXPECT_EQ(cancelled.response->GetStatus(), zorvnet::kStatusCancelled);
  mFake->Answer(0, 200);
  EXPECT_EQ(mFake->CallCount(), 2u);
  // The cancel also went down the chain, for a request that might be under way there.
  EXPECT_EQ(mFake->Cancelled(), std::vector<Guid>{waiting});
}

TEST_F(ThrottlingProcessorTest, ARequestTheNextStageRefusesLaterCompletesAsNotStarted) {
  ASSERT_TRUE(Get());
  ASSERT_TRUE(Get());
  const Guid waiting = Guid::CreateUnique();
  ASSERT_TRUE(Get(waiting));
  mFake->SetRefusing(true);
  mFake->Answer(0, 200);
  const auto completions = mRecorder.Completions();
  ASSERT_EQ(completions.size(), 2u);
  EXPECT_EQ(completions[0].requestID, waiting);
  EXPECT_EQ(completions[0].response->GetStatus(), zorvnet::kStatusNotStarted);
  EXPECT_EQ(mReads->GetRunningCount(), 1u);
}

TEST_F(ThrottlingProcessorTest, ARefusedRequestIsRefusedThroughTheStageAndFreesItsSlot) {
  mFake->SetRefusing(true);
  EXPECT_FALSE(Get());
  EXPECT_FALSE(Get());
  EXPECT_EQ(mReads->GetRunningCount(), 0u);
  mFake->SetRefusing(false);
  EXPECT_TRUE(Get());
  EXPECT_TRUE(mRecorder.Completions().empty());
}

TEST_F(ThrottlingProcessorTest, ShutdownCompletesWaitingRequestsAndReachesTheNextStage) {
  ASSERT_TRUE(Get());
  ASSERT_TRUE(Get());
  ASSERT_TRUE(Get());
  mReads->Shutdown();
  EXPECT_EQ(mFake->ShutdownCount(), 1);
  ASSERT_EQ(mRecorder.Completions().size(), 1u);
  EXPECT_EQ(mRecorder.Completions()[0].response->GetStatus(), zorvnet::kStatusCancelled);
  EXPECT_FALSE(Get());
}

}  // namespace
}  // namespace zorvnettest
