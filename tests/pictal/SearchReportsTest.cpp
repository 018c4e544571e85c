/*
 * Feeds hand-built responses straight into SearchComplete and compares what comes out on each
 * side: the callback's error and results, the log record and the trace text. A failure must reach
 * the callback and also produce one record and one trace line with the same entries, while a
 * success must leave both log and trace empty. The captures have to exist before the call, as they
 * collect what is emitted during it. A second test shows that nothing is reported when there is no
 * callback to receive the outcome.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include <zorvcore/Assert.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Log.h>
#include <zorvcore/RecycledMemory.h>
#include <zorvcore/Strings.h>
#include <zorvcore/Trace.h>

#include "zorvappsupport/pictal/Search.h"

// The completion of a search, fed directly: every row of the failure table with its log record and trace.
namespace {

using namespace zorvappsupport::pictal;
using namespace zorvappsupport::pictal::search;
using zorvcore::ImmutableString;

// The same name selects the trace text and is expected as the channel of the log record.
constexpr const char* kChannel = "zorvappsupport.pictal.search";
const std::string kURL = "https://api.test:8443/Rest/Media/1/Search/Files?search_parameters[words]=private";
// Equals kURL up to the question mark. Log and trace must show this form, which leaves out the
// search words, while the results given to the callback keep the full URL.
const std::string kShownURL = "https://api.test:8443/Rest/Media/1/Search/Files";

std::string S(zorvcore::UTF8StringView text) { return std::string(zorvcore::AsStringView(text)); }

std::shared_ptr<zorvnet::Response> Answer(int status, const std::string& body, const std::string& requestID = "",
                                          double durationMS = 0, int libraryCode = 0) {
  zorvnet::ResponseHeaders headers;
  // An empty ID means that the header is absent, not present and blank; the report then shows
  // requestID as an empty string.
  if (!requestID.empty()) headers.emplace("X-Request-Id", requestID);
  auto response = std::make_shared<zorvnet::Response>(status, headers,
                                                      zorvcore::utility::RecycledMemory::CreateCopy(std::string_view(body)));
  // Durations go in as milliseconds and are reported in seconds: 1500 becomes 1.5, and 3 becomes
  // 0.003.
  response->SetDurationInMS(durationMS);
  response->SetLibraryErrorCode(libraryCode);
  return response;
}

// A log value as the trace writes it (JSON), so that one expectation serves the record and the trace.
std::string AsJSON(const zorvcore::logging::LogValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        // The empty alternative needs its own branch because std::to_string in the last one
        // wouldn't compile for it.
        if constexpr (std::is_same_v<V, std::monostate>) {
          return "(empty)";
        } else if constexpr (std::is_same_v<V, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<V, UTF8String>) {
          // Quotes inside the text are left unescaped, so the record's payload is expected as
          // "server "down"", while the trace text in the table has backslashes before the inner
          // quotes.
          return "\"" + S(v) + "\"";
        } else if constexpr (std::is_same_v<V, double>) {
          // std::to_string prints six decimals, which is why the entries say 1.500000 where the
          // trace says 1.5.
          return "double " + std::to_string(v);
        } else {
          // The prefix makes the stored type part of the comparison: an unsigned 0 and a signed 0
          // would otherwise look alike.
          return std::string(std::is_same_v<V, std::uint64_t> ? "u64 " : "i64 ") + std::to_string(v);
        }
      },
      value);
}

// What the callback received, guarded by the mutex in both the recorder and the test. The error
// starts as kNoError, so calls must be checked too: a callback that never ran would otherwise pass
// for a success.
struct Call {
  std::mutex mutex;
  int calls = 0;
  Error error = Error::kNoError;
  Results results;
};

std::shared_ptr<SearchCallback> Recorder(const std::shared_ptr<Call>& call) {
  // The lambda holds its own shared_ptr, so the Call stays alive as long as the callback does.
  return std::make_shared<SearchCallback>([call](Error error, const Results& results) {
    const std::lock_guard lock(call->mutex);
    ++call->calls;
    call->error = error;
    call->results = results;
  });
}

using Entries = std::vector<std::pair<std::string, std::string>>;  // name, AsJSON of the value

// A 204 counts as a failure although it is a 2xx status. Negative statuses appear as unsigned
// 64-bit numbers: -1 for the cancelled row is 2^64 - 1, or 18446744073709551615, and a null
// response is reported as 2^64 - 2. The text for the wrong-type row is taken from
// std::bad_any_cast at run time because it differs between standard libraries.
TEST(PictalSearchComplete, EachOutcomeIsReportedWithItsEntries) {
  struct Case {
    const char* what;
    std::shared_ptr<zorvnet::Response> response;
    Error error;
    // Counts the parsed entries, not the total the server claims: the last row says nb_results 9
    // but lists one file, so 1 is expected.
    std::size_t files;
    std::string message;  // empty: nothing logged or traced
    Entries entries;
    std::string traced;  // the trace line after the message, before "\r\n"
  } cases[] = {
      {"204", Answer(204, "", "rid-1", 1500), Error::kHTTPFailed, 0, "Pictal search HTTP GET failed",
       {{"url", "\"" + kShownURL + "\""}, {"requestID", "\"rid-1\""}, {"duration", "double 1.500000"},
        {"httpStatusCode", "u64 204"}, {"httpLibCode", "i64 0"}, {"payload", "\"\""}},
       ", url: \"" + kShownURL + "\", requestID: \"rid-1\", duration: 1.5, httpStatusCode: 204, httpLibCode: 0, "
       "payload: \"\""},
      {"500", Answer(500, "server \"down\"", "", 250), Error::kHTTPFailed, 0, "Pictal search HTTP GET failed",
       {{"url", "\"" + kShownURL + "\""}, {"requestID", "\"\""}, {"duration", "double 0.250000"},
        {"httpStatusCode", "u64 500"}, {"httpLibCode", "i64 0"}, {"payload", "\"server \"down\"\""}},
       ", url: \"" + kShownURL + "\", requestID: \"\", duration: 0.25, httpStatusCode: 500, httpLibCode: 0, "
       "payload: \"server \\\"down\\\"\""},
      {"no response", nullptr, Error::kHTTPFailed, 0, "Pictal search HTTP GET failed",
       {{"url", "\"" + kShownURL + "\""}, {"requestID", "\"\""}, {"duration", "double 0.000000"},
        {"httpStatusCode", "u64 18446744073709551614"}, {"httpLibCode", "i64 0"},
        {"payload", "\"NULL http response\""}},
       ", url: \"" + kShownURL + "\", requestID: \"\", duration: 0.0, httpStatusCode: 18446744073709551614, "
       "httpLibCode: 0, payload: \"NULL http response\""},
      {"transport failure", Answer(0, "", "", 3, 56), Error::kHTTPFailed, 0, "Pictal search HTTP GET failed",
       {{"url", "\"" + kShownURL + "\""}, {"requestID", "\"\""}, {"duration", "double 0.003000"},
        {"httpStatusCode", "u64 0"}, {"httpLibCode", "i64 56"}, {"payload", "\"\""}},
       ", url: \"" + kShownURL + "\", requestID: \"\", duration: 0.003, httpStatusCode: 0, httpLibCode: 56, "
       "payload: \"\""},
      {"cancelled", Answer(-1, "", "", 0, -3), Error::kHTTPFailed, 0, "Pictal search HTTP GET failed",
       {{"url", "\"" + kShownURL + "\""}, {"requestID", "\"\""}, {"duration", "double 0.000000"},
        {"httpStatusCode", "u64 18446744073709551615"}, {"httpLibCode", "i64 -3"}, {"payload", "\"\""}},
       ", url: \"" + kShownURL + "\", requestID: \"\", duration: 0.0, httpStatusCode: 18446744073709551615, "
       "httpLibCode: -3, payload: \"\""},
      {"not JSON", Answer(200, "<html>"), Error::kParseFailed, 0, "Pictal search results failed to parse",
       {{"exception", "\"JSON not well-formed\""}, {"url", "\"" + kShownURL + "\""}, {"json", "\"<html>\""}},
       ", exception: \"JSON not well-formed\", url: \"" + kShownURL + "\", json: \"<html>\""},
      {"wrong type", Answer(200, R"({"nb_results":"2","files":[]})"), Error::kParseFailed, 0,
       "Pictal search results failed to parse",
       {{"exception", "\"" + std::string(std::bad_any_cast().what()) + "\""},
        {"url", "\"" + kShownURL + "\""},
        {"json", "\"{\"nb_results\":\"2\",\"files\":[]}\""}},
       ", exception: \"" + std::string(std::bad_any_cast().what()) + "\", url: \"" + kShownURL +
           "\", json: \"{\\\"nb_results\\\":\\\"2\\\",\\\"files\\\":[]}\""},
      {"empty result set", Answer(200, R"({"nb_results":0,"files":[]})"), Error::kNoError, 0, "", {}, ""},
      {"one hit",
       Answer(200, R"({"nb_results":9,"files":[{"id":4,"pictal_id":"p","title":"t","premium_level_id":0,"is_licensed":""}]})"),
       Error::kNoError, 1, "", {}, ""},
  };
  for (const Case& c : cases) {
    // The level is raised for the success rows as well; with tracing off, their empty trace would
    // prove nothing.
    zorvcore::debug::ScTraceLevel level(kChannel, 5);
    zorvcore::debug::ScTraceCapture traces;
    zorvcore::logging::ScLogCapture logs;
    zorvcore::debug::ScAssertCapture asserts;
    const auto call = std::make_shared<Call>();
    // The outcome is checked straight after this returns, so the callback has to run within the
    // call.
    SearchComplete(ImmutableString(kURL), zorvcore::Guid::CreateUnique(), c.response, Recorder(call));

    {
      const std::lock_guard lock(call->mutex);
      EXPECT_EQ(call->calls, 1) << c.what;
      EXPECT_EQ(call->error, c.error) << c.what;
      EXPECT_EQ(call->results.mFiles.size(), c.files) << c.what;
      // Failed searches must also hand back the request URL, query included.
      EXPECT_EQ(call->results.mRequestURL.AsStringView(), kURL) << c.what;
    }
    if (c.message.empty()) {
      EXPECT_EQ(logs.Count(), 0u) << c.what;
      EXPECT_EQ(traces.Text(kChannel), "") << c.what;
      // Success rows stop here because there is no record to index below.
      continue;
    }
    // Leaves the test if the count is wrong, since Records()[0] needs an element.
    ASSERT_EQ(logs.Count(), 1u) << c.what;
    const auto record = logs.Records()[0];
    EXPECT_EQ(record->message, c.message) << c.what;
    EXPECT_EQ(record->level, 4) << c.what;
    EXPECT_EQ(record->channel, kChannel) << c.what;
    // Source file and function are compared as fixed text, so moving or renaming SearchComplete
    // means updating these expectations.
    EXPECT_EQ(record->sourceFile, "pictal/src/Search") << c.what;
    EXPECT_EQ(record->sourceFunction, "zorvappsupport::pictal::search::SearchComplete") << c.what;
    Entries entries;
    for (std::size_t i = 0; i < record->ValueCount(); ++i) {
      entries.emplace_back(std::string(record->values[i].Name()), AsJSON(record->values[i].value));
    }
    // Both sides are vectors of pairs, so the order of the entries matters as well as their names,
    // types and values.
    EXPECT_EQ(entries, c.entries) << c.what;
    // Equality with the whole captured text also rules out a second trace line.
    EXPECT_EQ(traces.Text(kChannel), c.message + c.traced + "\r\n") << c.what;
  }
}

// A callback can be missing in two ways, as a null pointer or as a pointer to an empty
// SearchCallback, and both must return before the response is examined.
TEST(PictalSearchComplete, WithoutACallbackNothingIsReadLoggedOrTraced) {
  zorvcore::debug::ScTraceLevel level(kChannel, 5);
  zorvcore::debug::ScTraceCapture traces;
  zorvcore::logging::ScLogCapture logs;
  zorvcore::debug::ScAssertCapture asserts;
  // The null response is spelled as a typed shared_ptr because a braced list in a range-for needs
  // elements of one type; a bare nullptr would not deduce.
  for (const auto& response : {Answer(500, "x"), Answer(200, "<html>"), std::shared_ptr<zorvnet::Response>()}) {
    SearchComplete(ImmutableString(kURL), zorvcore::Guid(), response, nullptr);
    SearchComplete(ImmutableString(kURL), zorvcore::Guid(), response, std::make_shared<SearchCallback>());
  }
  // One set of captures spans all six calls, three responses with two callbacks each, so a single
  // stray report from any of them fails the test.
  EXPECT_EQ(logs.Count(), 0u);
  EXPECT_EQ(traces.Text(kChannel), "");
  EXPECT_EQ(asserts.Count(), 0u);
}

}  // namespace
