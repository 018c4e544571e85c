// The structured logger: which records it forwards and how, trail entries after redaction, and the
// process-wide instance that the library installs while it loads.
#include <gtest/gtest.h>
#include <zorvcore/ClientIdentity.h>
#include <zorvcore/DebugReport.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/Json.h>
#include <zorvcore/Log.h>
#include <zorvcore/Trail.h>

#include <mutex>
#include <string>
#include <vector>

#include "WaitUntil.h"
#include "zorvappsupport/analytics/src/SplunkStructuredLogger.h"

namespace zorvappsupport::analytics {
namespace {

namespace json = zorvcore::serialization;
namespace trovel = zorvcore::debug::trovel;
using zorvcore::logging::LogMessage;
using zorvcore::utility::DictionaryValue;

// A remote logger that keeps what it is given.
class RecordingLogger : public SplunkLogger {
 public:
  void Shutdown() override {}
  // The lock lets a test poll Messages() while a delivery is still appending.
  void Log(std::any message, const zorvcore::utility::SystemTimePoint&) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mMessages.push_back(std::move(message));
  }
  // Hands out a copy, so a caller can walk the list without the lock while further messages are
  // added.
  std::vector<std::any> Messages() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mMessages;
  }

 private:
  std::mutex mMutex;
  std::vector<std::any> mMessages;
};

// Gives the serialized JSON, not the bare value: a string keeps its quotes ("\"error\""), while a
// number has none ("42"). Expected texts have to be written accordingly.
std::string Text(const std::any& object) { return zorvcore::UTF8ToStd8String(json::GetJSONUTF8String(object)); }

std::shared_ptr<LogMessage> Record(std::int32_t level, const char* function = "Fn", std::int32_t line = 42) {
  auto record = std::make_shared<LogMessage>(level, "src/Somewhere.cpp", line, function, "channel", "went wrong");
  record->type = "failure";
  return record;
}

struct Structured : ::testing::Test {
  std::shared_ptr<RecordingLogger> remote = std::make_shared<RecordingLogger>();
  std::shared_ptr<SplunkStructuredLogger> logger = std::make_shared<SplunkStructuredLogger>(remote);

  // Lists the count of each forwarded message in arrival order, so one comparison shows both which
  // occurrences got through and what number they carried. The cast is exact: a count stored as
  // anything but std::int64_t throws, and a message without "event.count" must not be read this
  // way.
  std::vector<std::int64_t> ForwardedCounts() {
    std::vector<std::int64_t> counts;
    for (const auto& message : remote->Messages()) {
      counts.push_back(std::any_cast<std::int64_t>(*json::GetVariantInObject(message, "event.count")));
    }
    return counts;
  }
};

TEST_F(Structured, OneLocationIsForwardedOnItsFirstSecondAndFourthOccurrence) {
  // Five records from one location are counted 1 to 5. Those counted 1, 2 and 4 are forwarded,
  // while 3 and 5 are held back.
  for (int i = 0; i < 5; ++i) logger->Log(Record(zorvcore::logging::kLogLevelCritical));
  EXPECT_EQ(ForwardedCounts(), (std::vector<std::int64_t>{1, 2, 4}));
}

TEST_F(Structured, LessSevereRecordsAreNotCountedAndFunctionsShareTheirLinesCount) {
  logger->Log(Record(zorvcore::logging::kLogLevelWarning));  // level 4: dropped, not counted
  logger->Log(Record(zorvcore::logging::kLogLevelError, "First"));
  logger->Log(Record(zorvcore::logging::kLogLevelError, "Second"));
  logger->Log(Record(zorvcore::logging::kLogLevelError, "First", 43));  // another line: its own count
  EXPECT_EQ(ForwardedCounts(), (std::vector<std::int64_t>{1, 2, 1}));
}

TEST_F(Structured, AMessageCarriesTheRecordsFields) {
  auto record = Record(zorvcore::logging::kLogLevelError);
  record->threadName = "worker";
  record->stackFrames[0] = {"FrameA", 7};
  record->stackFrames[1] = {"FrameB", 9};
  // Index 2 is left unset on purpose. The frame list ends at the first frame without text, so this
  // one must not show up in the arrays below.
  record->stackFrames[3] = {"AfterAGap", 11};
  const std::any message = MakeLogMessageJSON(*record, 4);
  EXPECT_EQ(Text(*json::GetVariantInObject(message, "event.level")), "\"error\"");
  EXPECT_EQ(Text(*json::GetVariantInObject(message, "event.message")), "\"went wrong\"");
  EXPECT_EQ(Text(*json::GetVariantInObject(message, "event.type")), "\"failure\"");
  EXPECT_EQ(Text(*json::GetVariantInObject(message, "zorv.ops.source_line")), "42");
  // The thread id is sent as a string, unlike the source line above, which stays a number.
  EXPECT_EQ(Text(*json::GetVariantInObject(message, "zorv.ops.threadID")), "\"" + std::to_string(record->threadId) + "\"");
  EXPECT_EQ(Text(*json::GetVariantInObject(message, "zorv.ops.thread_name")), "\"worker\"");
  EXPECT_EQ(Text(*json::GetVariantInObject(message, "zorv.ops.stack_frame")), R"(["FrameA","FrameB"])");
  // The line numbers are strings too, and run parallel to the frame names: entry n of one array
  // belongs to entry n of the other.
  EXPECT_EQ(Text(*json::GetVariantInObject(message, "zorv.ops.stack_line_numbers")), R"(["7","9"])");

  // Frame 1 still has its text, but an empty frame 0 already ends the list. With nothing to list,
  // both stack keys are left out instead of being sent as empty arrays, and an empty thread name
  // is treated the same way.
  record->stackFrames[0].text.clear();
  record->threadName.clear();
  const std::any bare = MakeLogMessageJSON(*record, 1);
  for (const char* key : {"zorv.ops.stack_frame", "zorv.ops.stack_line_numbers", "zorv.ops.thread_name"}) {
    EXPECT_FALSE(json::ObjectHasProperty(bare, key)) << key;
  }
}

TEST_F(Structured, PayloadNamesAreCleanedOnCopiesAndPunctuationEndsTheList) {
  auto record = Record(zorvcore::logging::kLogLevelError);
  record->AddValue("user-id", zorvcore::logging::LogValue(std::int64_t{-5}));
  record->AddValue("Flag_1", zorvcore::logging::LogValue(true));
  // Cleaning removes the punctuation: "user-id" becomes "userid" and "Flag_1" becomes "Flag1".
  // Nothing is left of "--", and an empty name ends the list, so "after" is not reached although
  // its own name is fine.
  record->AddValue("--", zorvcore::logging::LogValue(1.5));
  record->AddValue("after", zorvcore::logging::LogValue(zorvcore::Std8ToUTF8String("x")));
  EXPECT_EQ(Text(MakeLogPayloadJSON(*record)), R"({"Flag1":true,"userid":-5})");
  EXPECT_EQ(record->values[0].Name(), "user-id");  // the shared record is left as it was
}

TEST_F(Structured, ATrailEntryIsRedactedBeforeAnythingIsRead) {
  trovel::TrailEntry entry;
  // The first argument is the private value, the second the text that may be shown in its place.
  // Only the second may appear in the message, under the key with "redacted-" in front.
  entry.mData.Set(trovel::kCheckpointName, DictionaryValue::MakeRedactable("secret-name", zorvcore::UTF8StringView(zorvcore::Std8ToUTF8String("checkpoint"))));
  entry.mData.Set(trovel::kCheckpointCategory, "marker");
  entry.mData.Set(trovel::kCheckpointLevel, "info");
  entry.mData.Set("email", DictionaryValue::MakeRedactable("someone@example.org", zorvcore::UTF8StringView(zorvcore::Std8ToUTF8String("user e-mail"))));
  // Only the leading digits are read as the count, so "12abc" gives 12.
  entry.mData.Set(zorvcore::debug::kAssertCount, "12abc");
  // The addresses are made up, and 40 of them exceed the 32 that a message carries.
  for (int i = 0; i < 40; ++i) entry.mCallstack.push_back(reinterpret_cast<void*>(0x1000 + i));
  const std::any message = MakeTrailEntryJSON(entry);
  const std::string text = Text(message);
  EXPECT_EQ(text.find("secret-name"), std::string::npos);
  EXPECT_EQ(text.find("someone@example.org"), std::string::npos);
  // A redactable name does not become the message text; it appears only as "redacted-name" in
  // "info". A plain name does become "event.message", as the next test shows.
  EXPECT_FALSE(json::ObjectHasProperty(message, "event.message"));
  EXPECT_EQ(Text(*json::GetVariantInObject(message, "info")),
            R"({"category":"marker","level":"info","redacted-email":"user e-mail","redacted-name":"checkpoint"})");
  EXPECT_EQ(Text(*json::GetVariantInObject(message, "event.count")), "12");
  const auto callstack = std::any_cast<const json::grammar::array&>(*json::GetVariantInObject(message, "callstack"));
  EXPECT_EQ(callstack.size(), 32u);
}

TEST_F(Structured, TrailEntriesReachTheRemoteLoggerWithTheirName) {
  logger->ConnectTrail();
  zorvcore::utility::Dictionary data;
  data.Set(trovel::kCheckpointName, "checkpoint-one");
  trovel::LeaveTrail(data);
  // The entry need not have arrived when LeaveTrail returns, hence the wait. Looking through all
  // messages keeps the test independent of other entries that arrive first.
  ASSERT_TRUE(zorvtest::WaitUntil([&] {
    for (const auto& message : remote->Messages()) {
      if (Text(message).find(R"("event.message":"checkpoint-one")") != std::string::npos) return true;
    }
    return false;
  }));
  logger->DisconnectTrail();
}

TEST(StructuredInstance, IsInstalledWhileLoadedAndTheStopTakesItDown) {
  ASSERT_TRUE(GetSplunkStructuredLogger());
  EXPECT_TRUE(zorvcore::logging::LoggingIsEnabled());
  // Other receivers may already be connected, so the checks compare against this count and not
  // against zero.
  const std::size_t unconnected = trovel::GetTrailChannel().ReceiverCount();
  GetSplunkStructuredLogger()->ConnectTrail();  // what the init hook does
  const std::size_t receivers = trovel::GetTrailChannel().ReceiverCount();
  EXPECT_EQ(receivers, unconnected + 1);
  // The stop is final for the process: the getter stays empty afterwards. A test that needs the
  // instance therefore cannot run after this one in the same process.
  StopSplunkStructuredLogger();
  EXPECT_FALSE(zorvcore::logging::LoggingIsEnabled());
  EXPECT_EQ(trovel::GetTrailChannel().ReceiverCount(), receivers - 1);
  EXPECT_FALSE(GetSplunkStructuredLogger());  // not made again
}

// Not a beta-prime build: the start-up connects both trail receivers of the library and the shut-down takes
// them down with the structured logger.
TEST(StructuredInstance, TheShutDownHookTakesItDownInEveryBuild) {
  // The receiver counts below hold only for this kind of build, so the test stops here in another
  // one.
  ASSERT_FALSE(zorvcore::config::IsBetaPrime());
  const std::size_t before = trovel::GetTrailChannel().ReceiverCount();
  zorvcore::threads::RegisterMainThread();
  zorvcore::config::RunInitializers();
  EXPECT_EQ(trovel::GetTrailChannel().ReceiverCount(), before + 2);  // this logger and the error events
  EXPECT_TRUE(zorvcore::logging::LoggingIsEnabled());
  zorvcore::config::RunShutdown();
  // Back at the starting count, which means that both receivers are gone and not just the
  // structured logger's.
  EXPECT_EQ(trovel::GetTrailChannel().ReceiverCount(), before);
  EXPECT_FALSE(zorvcore::logging::LoggingIsEnabled());
  EXPECT_FALSE(GetSplunkStructuredLogger());
}

}  // namespace
}  // namespace zorvappsupport::analytics
