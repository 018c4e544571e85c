// Structured logging: records with typed values reach the installed logger; exceptions are logged.

#include <gtest/gtest.h>

#include <zorvcore/Errors.h>
#include <zorvcore/Log.h>
#include <zorvcore/Trace.h>

namespace {

using namespace zorvcore;
using namespace zorvcore::logging;

// Checks the path of a log record from its creation, through Log, to the installed logger, and the
// way LogException turns the exception being handled into such a record. ScLogCapture installs a
// logger for its scope and keeps the records it gets. Without one, logging is off and records go
// nowhere.
TEST(Log, EnabledOnlyWhileALoggerIsInstalled) {
  EXPECT_FALSE(LoggingIsEnabled());
  Log(std::make_shared<LogMessage>());  // nobody listens; nothing happens
  {
    ScLogCapture capture;
    EXPECT_TRUE(LoggingIsEnabled());
    auto record = std::make_shared<LogMessage>(kLogLevelWarning, "pictal/src/Search", 88,
                                               "zorvappsupport::pictal::search::SearchComplete",
                                               "zorvappsupport.pictal.search", "Pictal search HTTP GET failed");
    EXPECT_TRUE(record->AddValue("url", UTF8String("http://127.0.0.1/"_u8)));
    // The conversion to unsigned wraps -2 to 2^64 - 2, the large number expected below, so a
    // negative status stays recognisable but is stored as unsigned.
    EXPECT_TRUE(record->AddValue("httpStatusCode", static_cast<std::uint64_t>(-2)));
    EXPECT_TRUE(record->AddValue("duration", 0.0));
    Log(record);
    // A null record is dropped before it reaches the logger, so the count below remains 1.
    Log(nullptr);
    ASSERT_EQ(capture.Count(), 1u);
    const LogMessage& logged = *capture.Records().front();
    EXPECT_EQ(logged.level, kLogLevelWarning);
    EXPECT_EQ(logged.sourceLine, 88);
    EXPECT_EQ(logged.channel, "zorvappsupport.pictal.search");
    EXPECT_NE(logged.threadId, 0u);
    EXPECT_GT(logged.time, 0);
    EXPECT_EQ(logged.ValueCount(), 3u);
    EXPECT_EQ(logged.values[1].Name(), "httpStatusCode");
    EXPECT_EQ(std::get<std::uint64_t>(logged.values[1].value), 18446744073709551614u);
  }
  EXPECT_FALSE(LoggingIsEnabled());
}

TEST(Log, HoldsAtMostSixteenValuesWithShortNames) {
  LogMessage record;
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(record.AddValue("v" + std::to_string(i), std::int64_t{i}));
  // The record is full at 16 values; a further one is refused and the count stays the same.
  EXPECT_FALSE(record.AddValue("seventeenth", std::int64_t{17}));
  EXPECT_EQ(record.ValueCount(), 16u);
  LogMessage named;
  // A value holding nothing is refused and takes no slot, so the next one added lands at index 0.
  EXPECT_FALSE(named.AddValue("empty", LogValue{}));
  // Longer names are cut, not refused: of 40 characters the first 31 remain.
  named.AddValue(std::string(40, 'n'), true);
  EXPECT_EQ(named.values[0].Name(), std::string(31, 'n'));
}

TEST(Log, LevelTexts) {
  struct Case {
    std::int32_t level;
    const char* text;
  };
  // Numbers outside the known levels, below or above, give "unknown" instead of failing.
  for (const Case& c : {Case{0, "emergency"}, Case{3, "error"}, Case{4, "warning"}, Case{6, "info"},
                        Case{7, "debug"}, Case{8, "unknown"}, Case{-1, "unknown"}}) {
    EXPECT_STREQ(ConvertLogLevelToText(c.level), c.text) << c.level;
  }
}

TEST(Log, ExceptionsAreLoggedAndTraced) {
  ScLogCapture capture;
  debug::ScTraceCapture traces;
  // The trace text is checked further down, so this channel has to be switched on before the
  // exception is logged.
  debug::ScTraceLevel level("zorvcore.exception", 1);
  std::string text;
  try {
    throw zorv_exception("Failed to send request", MakeResult(0xA00F000Fu));
  } catch (...) {
    // The exception isn't passed in; LogException picks up the one being handled, so it has to be
    // called inside the catch block.
    text = LogException("zorvappsupport::analytics::SDMTransport::BroadcastEvent");
  }
  EXPECT_EQ(text, "Failed to send request (0xA00F000F)");
  ASSERT_EQ(capture.Count(), 1u);
  const LogMessage& record = *capture.Records().front();
  EXPECT_EQ(record.level, kLogLevelError);
  EXPECT_EQ(record.type, "exception");
  EXPECT_EQ(record.sourceFunction, "zorvappsupport::analytics::SDMTransport::BroadcastEvent");
  EXPECT_EQ(record.message, text);
  // The trace puts the source before the text and ends the line with CR LF, while the record keeps
  // source and message in separate fields.
  EXPECT_EQ(traces.Text(), "zorvappsupport::analytics::SDMTransport::BroadcastEvent: " + text + "\r\n");
}

TEST(Log, ExceptionTextsByKind) {
  const auto logged = [](auto&& thrown, std::string_view context) {
    try {
      throw thrown;
    } catch (...) {
      return LogException("source", context);
    }
  };
  EXPECT_EQ(logged(std::runtime_error("JSON not well-formed"), ""), "JSON not well-formed");
  EXPECT_EQ(logged(42, ""), "unknown exception");
  // A context is added after a colon; an empty one, as in the cases above, adds nothing.
  EXPECT_EQ(logged(std::runtime_error("bad"), "while parsing"), "bad: while parsing");
  // Outside a handler there is no current exception, and the call gives a fixed text instead of
  // failing.
  EXPECT_EQ(LogException("source"), "no exception");
}

}  // namespace
