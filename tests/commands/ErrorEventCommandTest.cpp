// fault.generateerrorevent through the trail-to-event logger's conversion: every entry the command leaves
// carries a hash of its own and becomes one "error-encountered" event of error type "fake".
#include <gtest/gtest.h>

#include <zorvcore/Console.h>
#include <zorvcore/DebugReport.h>
#include <zorvcore/Executors.h>
#include <zorvcore/Streams.h>
#include <zorvcore/Trail.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "WaitUntil.h"
#include "zorvappsupport/analytics/selftest/TransportTestSupport.h"
#include "zorvappsupport/analytics/src/TrailErrorEventLogger.h"
#include "zorvappsupport/commands/ConsoleCommands.h"

namespace zorvappsupport::commands {
namespace {

namespace trovel = zorvcore::debug::trovel;
using analytics::SDMEvent;

std::string TextOf(const zorvcore::utility::Dictionary& entry, std::string_view key) {
  const auto value = entry.Get(key);
  return value ? std::string(zorvcore::AsStringView(value->AsUTF8String())) : std::string();
}

// What the trail hands over, one batch at a time on a serial executor as the logger's receiver gets it: the
// hash of each "fake" entry, the events the conversion makes of every entry, and the end markers seen.
struct Converted {
  std::mutex mutex;
  std::vector<std::string> hashes;
  std::vector<SDMEvent> events;
  int markers = 0;
};

TEST(ErrorEventCommand, EachEntryWithItsOwnHashBecomesOneEvent) {
  ASSERT_TRUE(RegisterConsoleCommands());
  auto converted = std::make_shared<Converted>();
  const trovel::ScTrailConnection connection(trovel::ReceiverWithFunctionOnExecutor(
      [converted](const trovel::TrailBatch& batch) {
        std::lock_guard<std::mutex> lock(converted->mutex);
        for (const auto& left : batch) {
          zorvcore::utility::Dictionary entry = left.mData;
          if (TextOf(entry, trovel::kCheckpointCategory) == "fake") {
            converted->hashes.push_back(TextOf(entry, zorvcore::debug::kDebugAssertHash));
          }
          if (TextOf(entry, trovel::kCheckpointCategory) == trovel::kCheckpointCategory_Marker) ++converted->markers;
          analytics::TrailErrorToSDMEvent(entry, [&](const SDMEvent& event) { converted->events.push_back(event); });
        }
      },
      zorvcore::threads::CreateSerialExecutor()));
  struct Case {
    const char16_t* commandLine;
    std::size_t events;
  };
  for (const Case& c : {Case{u"fault.generateerrorevent 5", 5}, Case{u"fault.generateerrorevent", 1},
                        Case{u"fault.generateerrorevent 0", 0}, Case{u"fault.generateerrorevent abc", 0}}) {
    SCOPED_TRACE(zorvcore::UTF16ToStd8String(c.commandLine));
    {
      std::lock_guard<std::mutex> lock(converted->mutex);
      converted->hashes.clear();
      converted->events.clear();
      converted->markers = 0;
    }
    zorvcore::UTF16StringOutputStream output;
    ASSERT_TRUE(zorvcore::console::ExecuteCommand(c.commandLine, output));
    trovel::TrailMarker("error-event-command-end");  // handed over after what the command left
    ASSERT_TRUE(zorvtest::WaitUntil([&] {
      std::lock_guard<std::mutex> lock(converted->mutex);
      return converted->markers > 0;
    }));
    std::lock_guard<std::mutex> lock(converted->mutex);
    ASSERT_EQ(converted->events.size(), c.events);
    EXPECT_EQ(std::set<std::string>(converted->hashes.begin(), converted->hashes.end()).size(), c.events);
    for (const SDMEvent& event : converted->events) {
      EXPECT_EQ(analytics::testsupport::PathOf(event), "OPERATIONAL|Stability|info|error-encountered");
      EXPECT_EQ(analytics::testsupport::ValueOf(event, "event.error_type"), "fake");
      EXPECT_EQ(analytics::testsupport::ValueOf(event, "event.error_desc"), "Fake Error Event");
      EXPECT_EQ(analytics::testsupport::ValueOf(event, "zorv.error_source_function"),
                "zorvappsupport::commands::FakeTrovelError::ExecuteCommand");
    }
  }
  UnregisterConsoleCommands();
}

}  // namespace
}  // namespace zorvappsupport::commands
