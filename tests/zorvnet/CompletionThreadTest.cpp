// Where a completion runs: a callback thread by default, the transfer thread when the request asks for it;
// never inside the verb, exactly once, and a completion may shut the library down or let go of the last
// reference to the network stage.

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <zorvnet/NetworkRequestProcessor.h>
#include <zorvnet/Requests.h>

#include "LocalServer.h"
#include "Recorder.h"
#include "WaitUntil.h"

namespace zorvnettest {
namespace {

using zorvcore::Guid;
using zorvcore::ImmutableString;
using zorvnet::CompletionThread;

std::string CurrentThreadName() {
  char name[32] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return name;
}

enum class InCompletion { kNothing, kShutdown, kDropLastReference };

struct PlacementCase {
  const char* name;
  CompletionThread completeOn;
  InCompletion action;
  const char* threadPrefix;  // of the thread the completion runs on
};

class CompletionThreadTest : public testing::TestWithParam<PlacementCase> {};

TEST_P(CompletionThreadTest, RunsWhereAskedOnceAndMayEndTheStage) {
  const PlacementCase& c = GetParam();
  zorvtest::LocalServer server{{.keepAlive = true}};
  server.Script("/json", zorvtest::Answer{200, R"({"ok":true})"});
  auto processor = zorvnet::NetworkRequestProcessor::Create();
  std::weak_ptr<zorvnet::NetworkRequestProcessor> weakProcessor = processor;
  // The completion holds the only other reference when it is to drop the last one.
  auto held = std::make_shared<std::shared_ptr<zorvnet::NetworkRequestProcessor>>(processor);
  std::atomic<int> calls{0};
  std::atomic<bool> insideVerb{true};
  std::atomic<bool> calledInsideVerb{false};
  std::string threadName;
  std::atomic<int> status{0};
  zorvnet::Configuration config;
  config.mCompleteOn = c.completeOn;
  const Guid id = Guid::CreateUnique();
  const auto onDone = [&, held](const Guid&, const std::shared_ptr<zorvnet::Response>& response) {
    calledInsideVerb = calledInsideVerb || insideVerb.load();
    threadName = CurrentThreadName();
    status = response ? response->GetStatus() : -1;
    if (c.action == InCompletion::kShutdown) (*held)->Shutdown();
    if (c.action == InCompletion::kDropLastReference) held->reset();
    ++calls;
  };
  ASSERT_TRUE(processor->GET(id, onDone, ImmutableString(server.URL("/json")), {}, config));
  insideVerb = false;
  if (c.action == InCompletion::kDropLastReference) processor.reset();
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return calls.load() == 1; }));
  EXPECT_FALSE(calledInsideVerb.load());
  EXPECT_EQ(status.load(), 200);
  EXPECT_EQ(threadName.rfind(c.threadPrefix, 0), 0u) << threadName;
  if (c.action == InCompletion::kDropLastReference) {
    EXPECT_TRUE(zorvtest::WaitUntil([&] { return weakProcessor.expired(); }));
  } else {
    // A stage shut down from its completion refuses afterwards; one left alone still sends.
    const bool accepted = processor->GET(Guid::CreateUnique(), [&](const Guid&, const auto&) { ++calls; },
                                         ImmutableString(server.URL("/json")), {}, config);
    EXPECT_EQ(accepted, c.action == InCompletion::kNothing);
    if (accepted) {
      EXPECT_TRUE(zorvtest::WaitUntil([&] { return calls.load() == 2; }));
    }
    processor->Shutdown();
  }
  held->reset();
  EXPECT_EQ(calls.load(), c.action == InCompletion::kNothing ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompletionThreadTest,
    testing::Values(
        PlacementCase{"CallbackThread", CompletionThread::kCallbackThread, InCompletion::kNothing, "zorvnet-cb"},
        PlacementCase{"TransferThread", CompletionThread::kTransferThread, InCompletion::kNothing, "zorvnet-curl"},
        PlacementCase{"ShutdownOnCallbackThread", CompletionThread::kCallbackThread, InCompletion::kShutdown,
                      "zorvnet-cb"},
        PlacementCase{"ShutdownOnTransferThread", CompletionThread::kTransferThread, InCompletion::kShutdown,
                      "zorvnet-curl"},
        PlacementCase{"LastReferenceOnCallbackThread", CompletionThread::kCallbackThread,
                      InCompletion::kDropLastReference, "zorvnet-cb"},
        PlacementCase{"LastReferenceOnTransferThread", CompletionThread::kTransferThread,
                      InCompletion::kDropLastReference, "zorvnet-curl"}),
    [](const testing::TestParamInfo<PlacementCase>& info) { return info.param.name; });

// The library's own shut-down from a completion on the global processor's transfer thread: the engine outlives
// the completion, and a later request starts afresh.
TEST(CompletionThreadLibraryTest, ShutdownFromATransferThreadCompletionEndsTheLibrary) {
  zorvtest::LocalServer server{{.keepAlive = true}};
  server.Script("/json", zorvtest::Answer{200, R"({"ok":true})"});
  zorvnet::Configuration config;
  config.mCompleteOn = CompletionThread::kTransferThread;
  std::atomic<int> calls{0};
  std::string threadName;
  ASSERT_TRUE(zorvnet::GET(
      Guid::CreateUnique(),
      [&](const Guid&, const std::shared_ptr<zorvnet::Response>&) {
        threadName = CurrentThreadName();
        zorvnet::Shutdown();
        ++calls;
      },
      ImmutableString(server.URL("/json")), {}, config));
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return calls.load() == 1; }));
  EXPECT_EQ(threadName, "zorvnet-curl");
  Recorder recorder;
  ASSERT_TRUE(zorvnet::GET(Guid::CreateUnique(), recorder.Callback(), ImmutableString(server.URL("/json")), {}, config));
  ASSERT_TRUE(recorder.WaitFor(1));
  EXPECT_EQ(recorder.Single().response->GetStatus(), 200);
  zorvnet::Shutdown();
}

}  // namespace
}  // namespace zorvnettest
