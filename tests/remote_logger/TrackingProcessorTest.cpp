// The request tracker in front of a scripted next stage: what it counts, its gate, cancellation and the
// completions it hands back.
#include <gtest/gtest.h>
#include <zorvnet/Response.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "zorvappsupport/http/src/TrackingProcessor.h"

namespace zorvnet::http {
namespace {

// Takes (or refuses) requests and keeps their completions until the test completes them.
class HoldingStage : public RequestProcessor {
 public:
  // A refusal keeps nothing, so the completion of a refused request is never called from here.
  // Held completions are keyed by request ID; a second request with the same ID would replace the
  // first one's.
  bool SendRequest(const Request& request, const CompletionFunction& onDone) override {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mTakes) return false;
    mHeld[request.mRequestID] = onDone;
    return true;
  }
  // Only notes the ID. The completion stays held, so a cancelled request is still outstanding
  // until the test calls Complete for it.
  void TryToCancelRequest(const Guid& requestID) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mCancelled.push_back(requestID);
  }
  // Runs the function at once on the calling thread and ignores the second argument.
  bool DispatchCallback(std::function<void()> fn, std::uint32_t) override {
    fn();
    return true;
  }
  // Takes the completion out under the lock but calls it after the lock is released, so that a
  // completion may call back into this stage without deadlocking. An ID that is not held, such as
  // one already completed, makes at() throw.
  void Complete(const Guid& requestID, std::int32_t status) {
    CompletionFunction onDone;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      onDone = mHeld.at(requestID);
      mHeld.erase(requestID);
    }
    auto response = std::make_shared<Response>();
    response->SetStatus(status);
    onDone(requestID, response);
  }

  std::mutex mMutex;
  bool mTakes = true;
  std::map<Guid, CompletionFunction> mHeld;
  std::vector<Guid> mCancelled;
};

struct Tracker : ::testing::Test {
  std::shared_ptr<HoldingStage> next = std::make_shared<HoldingStage>();
  std::shared_ptr<TrackingProcessor> tracker = std::make_shared<TrackingProcessor>(next);
  std::vector<std::pair<Guid, std::int32_t>> completed;
  // A completion never called holds the tracker, which holds the stage.
  ~Tracker() override { next->mHeld.clear(); }

  // Returns the new request's ID, or a default Guid if the request was refused.
  Guid Post() {
    const Guid id = Guid::CreateUnique();
    const bool taken = tracker->POST(
        id, [this](const Guid& requestID, const std::shared_ptr<Response>& response) {
          completed.emplace_back(requestID, response->GetStatus());
        },
        ImmutableString("https://127.0.0.1/ingest/"), nullptr, {}, {});
    return taken ? id : Guid();
  }
  // The deadline is the present moment, so this reports the gate's current state without waiting
  // for a request to finish.
  bool GateOpen() const { return tracker->WaitUntilNoRequestsRemain(std::chrono::steady_clock::now()); }
};

TEST_F(Tracker, CountsEachRequestUntilItCompletesAndOpensTheGateAfterTheLast) {
  EXPECT_TRUE(GateOpen());
  const Guid first = Post();
  const Guid second = Post();
  EXPECT_TRUE(tracker->AreThereOutstandingRequests());
  EXPECT_FALSE(GateOpen());
  // A 500 ends the request just as a 200 does: the tracker counts answers, whatever their status.
  next->Complete(first, 500);
  EXPECT_TRUE(tracker->AreThereOutstandingRequests());
  EXPECT_FALSE(GateOpen());
  next->Complete(second, 200);
  EXPECT_FALSE(tracker->AreThereOutstandingRequests());
  EXPECT_TRUE(GateOpen());
  const std::vector<std::pair<Guid, std::int32_t>> expected{{first, 500}, {second, 200}};
  EXPECT_EQ(completed, expected);  // each caller's completion once, with its own answer
}

TEST_F(Tracker, ARefusedRequestIsNotTrackedAndLeavesTheGateOpen) {
  next->mTakes = false;
  EXPECT_EQ(Post(), Guid());
  EXPECT_FALSE(tracker->AreThereOutstandingRequests());
  EXPECT_TRUE(GateOpen());
  // The refusal is reported by the return value alone; the caller's completion is not called as
  // well.
  EXPECT_TRUE(completed.empty());
}

TEST_F(Tracker, CancelsEveryTrackedRequestDownTheChain) {
  const Guid first = Post();
  const Guid second = Post();
  tracker->TryToCancelAllTrackedRequests();
  // Both lists are sorted because the order of the cancels is not part of what is tested.
  std::vector<Guid> cancelled = next->mCancelled;
  std::sort(cancelled.begin(), cancelled.end());
  std::vector<Guid> expected{first, second};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(cancelled, expected);
  // The stage answers the cancels; only then does the gate open.
  EXPECT_FALSE(GateOpen());
  next->Complete(first, -1);
  next->Complete(second, -1);
  EXPECT_TRUE(GateOpen());
}

TEST_F(Tracker, AWaitEndsAtItsDeadlineWhileARequestIsOut) {
  // Nothing completes this request, so the wait can only end by its deadline. The fixture's
  // destructor drops the held completion.
  Post();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(tracker->WaitUntilNoRequestsRemain(start + std::chrono::milliseconds(50)));
  // Checks only that the wait did not return early. There is no upper limit, so a slow machine
  // cannot fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace zorvnet::http
