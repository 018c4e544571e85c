// The audit: creation record and events with their threads, stacks taken inside walks, the trace lines of log,
// and the stack text.

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <vector>

#include <zorvcore/Callstack.h>
#include <zorvcore/ThreadName.h>
#include <zorvcore/Trace.h>

#include "TwistedTestSupport.h"

namespace {

using namespace twisted;
using namespace twistedtest;
using zorvcore::debug::ScTraceCapture;
using zorvcore::debug::ScTraceLevel;

TEST(Audit, CapturesTheCreatingThreadAndAStack) {
  audit a;
  EXPECT_EQ(a.creation().name, "creator");
  EXPECT_EQ(a.creation().thread, zorvcore::threads::GetCurrentThreadID());
  EXPECT_FALSE(a.creation().stack.empty());
  EXPECT_LE(a.creation().stack.size(), zorvcore::debug::GetDefaultCallstackDepth());
  a.add_event("one");
  a.add_event("two");
  ASSERT_EQ(a.events().size(), 2u);
  EXPECT_FALSE(a.events()[1].stack.empty());
  EXPECT_EQ(a.to_string(), "one_two");
}

TEST(Audit, WalkRecordsOneEventPerCallbackOnTheStartingDeferred) {
  defer_ptr inner = boost::make_shared<defer>();
  inner->addCallback("in", &defer::passthru);
  defer_ptr outer = boost::make_shared<defer>();
  outer->addCallback("give", [inner](const result_ptr&) -> result_ptr { return inner; });
  outer->addCallback("after", &defer::passthru);
  outer->callback(Int(0));
  inner->callback(Int(1));
  // The hand-over walk started on inner: inner records both its own entry and outer's remaining one.
  EXPECT_EQ(outer->audit.to_string(), "give");
  EXPECT_EQ(inner->audit.to_string(), "in_after");
}

// The frame records from the caller of this function outward, as far as the audit goes.
__attribute__((noinline)) std::vector<void*> RecordsOfCaller() {
  std::vector<void*> frames(zorvcore::debug::GetDefaultCallstackDepth());
  bool stopped = false;
  frames.resize(zorvcore::debug::CaptureFrameRecords(nullptr, nullptr, frames.data(), frames.size(), stopped));
  asm volatile("" ::: "memory");
  return frames;
}

// Whether `stack`, taken in the same function as `records` (from RecordsOfCaller, whose first frame lies in
// RecordsOfCaller and whose second is a return into that function), goes on with exactly the callers that
// `records` names from its third frame on, up to the audit's depth.
bool EndsWithCallersOf(std::span<void* const> stack, const std::vector<void*>& records) {
  if (records.size() < 3) return false;
  const auto found = std::find(stack.begin(), stack.end(), records[2]);
  if (found == stack.end()) return false;
  const auto index = static_cast<std::size_t>(found - stack.begin());
  const std::size_t overlap = std::min(stack.size() - index, records.size() - 2);
  const bool truncated = stack.size() == zorvcore::debug::GetDefaultCallstackDepth();
  if (!truncated && overlap != records.size() - 2) return false;
  return std::equal(stack.begin() + index, stack.begin() + index + overlap, records.begin() + 2);
}

// Stacks taken inside a walk share the walk's outer frames: each must still be the stack a whole walk of the
// frame records gives at that point, for results made by callbacks, in a walk started inside another one,
// and for the events the walks record.
TEST(Audit, StacksTakenInsideWalksAreTheWholeStacks) {
  std::vector<void*> outer, inner;
  result_ptr madeOuter, madeInner;
  defer_ptr nested = boost::make_shared<defer>();
  nested->addCallback("nested", [&](const result_ptr& r) {
    madeInner = Int(2);
    inner = RecordsOfCaller();
    return r;
  });
  defer_ptr d = boost::make_shared<defer>();
  d->addCallback("first", [&](const result_ptr& r) {
    madeOuter = Int(1);
    outer = RecordsOfCaller();
    nested->callback(Int(0));
    return r;
  });
  d->addCallback("second", &defer::passthru);
  const std::vector<void*> here = RecordsOfCaller();
  d->callback(Int(0));
  ASSERT_TRUE(madeOuter && madeInner);
  EXPECT_TRUE(EndsWithCallersOf(madeOuter->audit.creation().stack, outer));
  EXPECT_TRUE(EndsWithCallersOf(madeInner->audit.creation().stack, inner));
  ASSERT_EQ(d->audit.events().size(), 2u);
  ASSERT_EQ(nested->audit.events().size(), 1u);
  for (const audit::event* e : {&d->audit.events()[0], &d->audit.events()[1], &nested->audit.events()[0]}) {
    EXPECT_TRUE(EndsWithCallersOf(e->stack, here)) << e->name;
  }
  EXPECT_TRUE(EndsWithCallersOf(nested->audit.events()[0].stack, outer));
  // Both events of one walk were recorded at the same place.
  EXPECT_TRUE(std::equal(d->audit.events()[0].stack.begin(), d->audit.events()[0].stack.end(),
                         d->audit.events()[1].stack.begin(), d->audit.events()[1].stack.end()));
}

TEST(Audit, LogWritesNothingWithTracingOff) {
  ScTraceCapture traces;
  audit a;
  a.add_event("e");
  a.log();
  EXPECT_EQ(traces.Count(), 0u);
}

TEST(Audit, LogWritesCreationEventsAndClosingLine) {
  ScTraceLevel level("defer", 3);
  ScTraceCapture traces;
  defer_ptr d = boost::make_shared<defer>();
  d->addCallback("first", &defer::passthru);
  d->addCallback("second", &defer::passthru);
  d->callback(Int(0));
  d->log();
  const auto records = traces.Records();
  ASSERT_EQ(records.size(), 5u);
  for (const auto& record : records) {
    EXPECT_EQ(record.channel, "defer");
    EXPECT_EQ(record.level, 3);
    const std::string text = zorvcore::UTF8ToStd8String(record.text);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  }
  const auto text = [&](std::size_t i) { return zorvcore::UTF8ToStd8String(records[i].text); };
  EXPECT_EQ(text(0), "defer[" + d->get_id().AsStdString() + "]: name: first_second\r\n");
  const std::string thread = std::to_string(zorvcore::threads::GetCurrentThreadID());
  EXPECT_EQ(text(1).rfind("audit, created from thread: " + thread + " , #events: 2 , stack: \n", 0), 0u) << text(1);
  EXPECT_EQ(text(2).rfind("Event name: first, thread: " + thread + ", stack: \n", 0), 0u) << text(2);
  EXPECT_EQ(text(3).rfind("Event name: second, thread: " + thread + ", stack: \n", 0), 0u) << text(3);
  EXPECT_EQ(text(4), "-----------------------------\r\n");
  // The stacks hold frames of this binary.
  EXPECT_NE(text(2).find("test_twisted"), std::string::npos) << text(2);
}

TEST(Audit, StackTextOfFramesWithAndWithoutDescription) {
  void* unknown = reinterpret_cast<void*>(static_cast<std::intptr_t>(12345));
  EXPECT_EQ(audit::stack_text(std::vector<void*>{unknown}), "??? <12345>\n");
  void* high = reinterpret_cast<void*>(static_cast<std::intptr_t>(-16));
  EXPECT_EQ(audit::stack_text(std::vector<void*>{high}), "??? <-16>\n");
  const std::string described = audit::stack_text(std::vector<void*>{reinterpret_cast<void*>(&audit::stack_text)});
  EXPECT_EQ(described.rfind("test_twisted", 0), 0u) << described;  // the module that holds the code
  EXPECT_EQ(described.back(), '\n');
}

}  // namespace
