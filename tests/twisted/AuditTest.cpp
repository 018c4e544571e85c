// The audit: creation record and events with their threads, the trace lines of log, and the stack text.

#include <gtest/gtest.h>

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
  EXPECT_EQ(audit::stack_text({unknown}), "??? <12345>\n");
  void* high = reinterpret_cast<void*>(static_cast<std::intptr_t>(-16));
  EXPECT_EQ(audit::stack_text({high}), "??? <-16>\n");
  const std::string described = audit::stack_text({reinterpret_cast<void*>(&audit::stack_text)});
  EXPECT_EQ(described.rfind("test_twisted", 0), 0u) << described;  // the module that holds the code
  EXPECT_EQ(described.back(), '\n');
}

}  // namespace
