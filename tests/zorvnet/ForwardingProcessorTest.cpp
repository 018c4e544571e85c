// A forwarding stage that overrides nothing behaves exactly like the stage behind it.

#include <gtest/gtest.h>

#include <zorvnet/ForwardingProcessor.h>

#include "FakeProcessor.h"
#include "Recorder.h"

namespace zorvnettest {
namespace {

using zorvcore::Guid;

// Two forwarding stages are stacked on a FakeProcessor, so each call passes through outer and
// inner before the fake records it. A stage that lost a call, swapped two verbs or changed a
// result would show up in what the fake has kept.
TEST(ForwardingProcessorTest, HandsEveryOperationToTheNextStage) {
  auto fake = std::make_shared<FakeProcessor>();
  auto inner = std::make_shared<zorvnet::http::ForwardingProcessor>(fake);
  zorvnet::http::ForwardingProcessor outer(inner);
  EXPECT_EQ(outer.GetNext(), inner);
  Recorder recorder;
  const zorvcore::ImmutableString url("https://service.example/");
  const auto done = recorder.Callback();
  // The calls are kept as functions because the same nine run twice, first accepted and then
  // refused. Each run makes a new Guid.
  const std::vector<std::function<bool()>> verbs = {
      [&] { return outer.GET(Guid::CreateUnique(), done, url, {}, {}); },
      [&] { return outer.StreamingGET(Guid::CreateUnique(), {}, done, url, {}, {}); },
      [&] { return outer.HEAD(Guid::CreateUnique(), done, url, {}, {}); },
      [&] { return outer.PUT(Guid::CreateUnique(), done, url, {}, {}, {}); },
      [&] { return outer.PUTForm(Guid::CreateUnique(), done, url, {}, {}, {}); },
      [&] { return outer.POST(Guid::CreateUnique(), done, url, {}, {}, {}); },
      [&] { return outer.POSTForm(Guid::CreateUnique(), done, url, {}, {}, {}); },
      [&] { return outer.PATCH(Guid::CreateUnique(), done, url, {}, {}, {}); },
      [&] { return outer.DEL(Guid::CreateUnique(), done, url, {}, {}); },
  };
  for (const auto& verb : verbs) EXPECT_TRUE(verb());
  const std::vector<std::string> expected = {"GET",  "StreamingGET", "HEAD",  "PUT", "PUTForm",
                                             "POST", "POSTForm",     "PATCH", "DEL"};
  const auto calls = fake->Calls();
  ASSERT_EQ(calls.size(), expected.size());
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].verb, expected[i]);

  // What the last stage delivers is what the caller receives.
  const auto answer = std::make_shared<zorvnet::Response>(207);
  // Only call 0, the GET, is answered, so the recorder holds exactly one completion. Comparing the
  // pointers shows that the very same Response object arrives.
  fake->Answer(0, answer);
  EXPECT_EQ(recorder.Single().requestID, calls[0].requestID);
  EXPECT_EQ(recorder.Single().response, answer);

  const Guid cancelled = Guid::CreateUnique();
  outer.TryToCancelRequest(cancelled);
  EXPECT_EQ(fake->Cancelled(), std::vector<Guid>{cancelled});
  bool dispatched = false;
  // The fake runs the function inside DispatchCallback, so the flag can be checked without
  // waiting.
  EXPECT_TRUE(outer.DispatchCallback([&] { dispatched = true; }, 0));
  EXPECT_TRUE(dispatched);
  outer.Shutdown();
  EXPECT_EQ(fake->ShutdownCount(), 1);

  // While refusing, the fake returns false before it records anything; that false must come back
  // through both stages.
  fake->SetRefusing(true);
  for (const auto& verb : verbs) EXPECT_FALSE(verb());
  fake->ForgetCalls();
}

}  // namespace
}  // namespace zorvnettest
