// The manager's limits, list and signals, and the resume-state JSON form.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <zorvcore/Assert.h>
#include <zorvcore/Json.h>
#include <zorvcore/TimeScale.h>

#include "DownloadTestSupport.h"
#include "zorvappsupport/http/HTTPDownloadManager.h"

namespace {

using namespace downloadtest;
using zorvappsupport::http::ConvertHTTPDownloadStateToJSON;
using zorvappsupport::http::ConvertJSONToHTTPChunk;
using zorvappsupport::http::ConvertJSONToHTTPDownloadState;
using zorvappsupport::http::HTTPChunk;
using zorvappsupport::http::HTTPDownloadState;
using zorvcore::ImmutableString;
using zorvcore::filesupport::File;
namespace json = zorvcore::serialization;

// A zero limit falls back to one request at a time, not to the default of five, while a zero chunk
// size falls back to the default: 0x500000 is 5 * 1024 * 1024 = 5242880. Each zero raises its own
// assert, hence two.
TEST(DownloadManager, ZeroLimitsAreReportedAndReplaced) {
  zorvcore::debug::ScAssertCapture asserts;
  auto manager = boost::make_shared<HTTPDownloadManager>(0, 0);
  EXPECT_EQ(manager->GetMaxConcurrentRequests(), 1u);
  EXPECT_EQ(manager->GetChunkSize(), 0x500000u);
  EXPECT_EQ(asserts.Count(), 2u);
  auto defaults = boost::make_shared<HTTPDownloadManager>();
  EXPECT_EQ(defaults->GetMaxConcurrentRequests(), 5u);
  EXPECT_EQ(defaults->GetChunkSize(), 5242880u);
}

// 20 chunks of 512 bytes compete for three slots. The server counts the requests it is serving at
// one moment and keeps the highest count.
TEST(DownloadManager, RunsAtMostItsLimitOfChunkRequestsAtOnce) {
  Resource resource(RandomBytes(20 * 512));
  std::atomic<int> running{0}, peak{0};
  zorvtest::LocalServer server;
  server.Script("/file", [&](const RecordedRequest& r) {
    const int now = ++running;
    // Raises the peak without a lock. When another thread changed it first, the exchange loads the
    // new value into `seen` and the loop tries again, ending once the peak is at least `now`. With
    // `now` 2 and a peak already raised to 3, nothing is written.
    for (int seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
    }
    // The responder itself takes its time, so that the requests it serves overlap.
    if (r.Header("range") != "bytes=0-0") std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Answer a = resource.Serve(r);
    // Taken back only after the pause and the answer are done, so overlapping requests are counted
    // together.
    --running;
    return a;
  });
  auto manager = boost::make_shared<HTTPDownloadManager>(3, 512);
  const auto folder = Folder("limit");
  auto stream = manager->NewDownload(ImmutableString(server.URL("/file")), File(folder / "out.bin"), {}, true, true);
  ASSERT_TRUE(WaitForEnd(stream));
  EXPECT_TRUE(stream->Succeeded());
  EXPECT_LE(peak.load(), 3);
  // Two is enough to show that requests overlap. Demanding the full three would make the test
  // depend on timing.
  EXPECT_GE(peak.load(), 2);
}

// A stream created without being started is in the list but sends nothing. Removing it fires the
// complete signal; the second removal finds it gone and must not fire again, so the count stays at
// 1.
TEST(DownloadManager, ListsUnstartedStreamsAndRemovesOnlyListedOnes) {
  zorvtest::LocalServer server;
  auto manager = boost::make_shared<HTTPDownloadManager>();
  int completes = 0;
  manager->GetDownloadCompleteSignal().Connect(
      [&](const boost::shared_ptr<HTTPDownloadManager>&, const boost::shared_ptr<HTTPDownloadStream>&) { ++completes; });
  const auto folder = Folder("list");
  auto stream = manager->NewDownload(ImmutableString(server.URL("/file")), File(folder / "a"), {}, false, true);
  EXPECT_EQ(manager->GetDownloads().size(), 1u);
  EXPECT_TRUE(server.Requests().empty());
  manager->RemoveDownload(stream);
  manager->RemoveDownload(stream);
  EXPECT_EQ(completes, 1);
  EXPECT_TRUE(manager->GetDownloads().empty());
}

// An exception from a complete listener must neither keep the stream in the list nor turn a
// finished download into a failed one. It surfaces as an assert that carries the exception's text.
TEST(DownloadManager, AThrowingListenerIsReportedAndTheStreamStillLeaves) {
  Resource resource(RandomBytes(100));
  zorvtest::LocalServer server;
  server.Script("/file", [&](const RecordedRequest& r) { return resource.Serve(r); });
  auto manager = boost::make_shared<HTTPDownloadManager>();
  manager->GetDownloadCompleteSignal().Connect(
      [](const boost::shared_ptr<HTTPDownloadManager>&, const boost::shared_ptr<HTTPDownloadStream>&) {
        throw std::runtime_error("listener broke");
      });
  // In place before the download starts, since the listener may throw as soon as the stream ends.
  zorvcore::debug::ScAssertCapture asserts;
  auto stream = manager->NewDownload(ImmutableString(server.URL("/file")), File(Folder("throw") / "a"), {}, true, true);
  ASSERT_TRUE(WaitForEnd(stream));
  // The end of the stream and its leaving the list are separate moments, so the list is polled
  // rather than read once.
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return manager->GetDownloads().empty(); }));
  EXPECT_TRUE(zorvtest::WaitUntil([&] { return asserts.Contains("listener broke"); }));
  EXPECT_TRUE(stream->Succeeded());
}

// Three downloads of eight chunks each share two slots. Probes are answered at once, chunk answers
// are held, so no download can finish by itself.
TEST(DownloadManager, CancelAllEndsWaitingStreamsAndFlushWaitsForTheRest) {
  Resource resource(RandomBytes(8 * 256));
  zorvtest::LocalServer server;
  server.Script("/file", [&](const RecordedRequest& r) {
    Answer a = resource.Serve(r);
    if (r.Header("range") != "bytes=0-0") a.hold = Answer::Hold::kAnswer;
    return a;
  });
  auto manager = boost::make_shared<HTTPDownloadManager>(2, 256);
  std::vector<boost::shared_ptr<HTTPDownloadStream>> streams;
  const auto folder = Folder("flush");
  for (int i = 0; i < 3; ++i) {
    streams.push_back(manager->NewDownload(ImmutableString(server.URL("/file")),
                                           File(folder / ("out" + std::to_string(i))), {}, true, true));
  }
  // Two held answers fill the limit of 2, so both running and waiting work exists when the flush
  // begins.
  ASSERT_TRUE(server.WaitForHeld(2));
  // The answers are still held here and are released only after the checks, so the flush has to
  // return through cancellation, not because the server answered.
  manager->FlushAllDownloads();
  EXPECT_TRUE(manager->GetDownloads().empty());
  for (const auto& s : streams) {
    EXPECT_TRUE(s->IsDone());
    EXPECT_FALSE(s->Succeeded());
    // `s` refers to the element inside the vector, so the pointer difference is its index and
    // gives the output name. Iterating by value would break this.
    EXPECT_FALSE(std::filesystem::exists(folder / ("out" + std::to_string(&s - streams.data()))));
  }
  server.Release();
}

// The stream is never started, so nothing brings it to an end. The flush gives up after its time
// limit with an assert and leaves the stream in the list.
TEST(DownloadManager, FlushReportsAStreamThatNeverLeaves) {
  zorvcore::threads::ScopedTimeScale fast(0.005);  // 60 s become 0.3 s
  auto manager = boost::make_shared<HTTPDownloadManager>();
  manager->NewDownload(ImmutableString("http://127.0.0.1:9/never"), File(Folder("never") / "a"), {}, false, true);
  zorvcore::debug::ScAssertCapture asserts;
  manager->FlushAllDownloads();
  EXPECT_TRUE(asserts.Contains("Timeout waiting for downloads to flush"));
  EXPECT_EQ(manager->GetDownloads().size(), 1u);
  auto empty = boost::make_shared<HTTPDownloadManager>();
  empty->FlushAllDownloads();
  // Still the one assert from the first manager: flushing an empty list reports nothing.
  EXPECT_EQ(asserts.Count(), 1u);
}

TEST(DownloadManager, StreamsStartedAfterAnOverrideUseTheNewProcessor) {
  Resource resource(RandomBytes(3000));
  zorvtest::LocalServer server;
  server.Script("/file", [&](const RecordedRequest& r) { return resource.Serve(r); });
  auto manager = boost::make_shared<HTTPDownloadManager>(2, 1024);
  auto counting = std::make_shared<CountingProcessor>(false);
  manager->OverrideRequestProcessor(counting);
  EXPECT_EQ(manager->GetRequestProcessor(), counting);
  const auto folder = Folder("override");
  auto stream = manager->NewDownload(ImmutableString(server.URL("/file")), File(folder / "a"), {}, true, true);
  ASSERT_TRUE(WaitForEnd(stream));
  EXPECT_TRUE(stream->Succeeded());
  // 3000 bytes in chunks of 1024 are 0-1023, 1024-2047 and a short last one, 2048-2999.
  EXPECT_EQ(counting->mCount.load(), 4);  // the probe and three chunks

  // A processor that refuses: the probe completes at once on this thread with the refusal.
  auto refusing = std::make_shared<CountingProcessor>(true);
  // Replaces the processor on a manager that has already completed a download; the next stream
  // picks it up.
  manager->OverrideRequestProcessor(refusing);
  auto refused = manager->NewDownload(ImmutableString(server.URL("/file")), File(folder / "b"), {}, true, true);
  EXPECT_TRUE(refused->IsDone());
  EXPECT_EQ(FailureText(refused), "error_code=1");
  // The refused probe is neither tried again nor followed by chunk requests.
  EXPECT_EQ(refusing->mCount.load(), 1);
}

// Resuming needs an earlier pause. An unstarted stream is left as it is even though a start is
// asked for: no request goes out and it does not end.
TEST(DownloadManager, ResumeOfAStreamThatWasNeverPausedDoesNothing) {
  zorvtest::LocalServer server;
  auto manager = boost::make_shared<HTTPDownloadManager>();
  auto stream = manager->NewDownload(ImmutableString(server.URL("/file")), File(Folder("never") / "a"), {}, false, true);
  manager->ResumeDownload(stream, true);
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_FALSE(stream->IsDone());
}

// Builds a plan of ten-byte chunks with inclusive ends, of which each third is complete, starting
// with the first. Chunk 2 covers bytes 20 to 29 and is incomplete. The downloaded size is a fixed
// 30 that need not agree with the chunks; it is there to be carried through the JSON.
HTTPDownloadState PlanOf(std::size_t chunks) {
  HTTPDownloadState state;
  state.mUrl = ImmutableString("http://127.0.0.1/file");
  state.mOutput = File(std::filesystem::path("/tmp/out.bin"));
  state.mTempFile = File(std::filesystem::path("/tmp/out.bin.download.bin"));
  state.mSize = chunks * 10;
  state.mDownloadedSize = 30;
  state.mETag = "\"e\"";
  for (std::size_t i = 0; i < chunks; ++i) {
    HTTPChunk chunk;
    chunk.mStartByte = i * 10;
    chunk.mEndByte = i * 10 + 9;
    chunk.mComplete = i % 3 == 0;
    state.mChunks.push_back(chunk);
  }
  return state;
}

// The restored plan must be the same whatever the number of chunks, from none to 2000, with their
// order kept.
TEST(ResumeState, RoundTripsSmallAndParallelPlans) {
  for (std::size_t chunks : {0u, 1u, 512u, 513u, 2000u}) {
    HTTPDownloadState state = PlanOf(chunks);
    state.mStarted = boost::posix_time::ptime(boost::gregorian::date(2026, 12, 19), boost::posix_time::hours(8) +
                                                                                           boost::posix_time::minutes(22));
    state.mHeaders.emplace(ImmutableString("X-A"), ImmutableString("1"));
    // The same header name twice: both values have to survive, so the JSON cannot key headers by
    // name alone.
    state.mHeaders.emplace(ImmutableString("X-A"), ImmutableString("2"));
    const zorvcore::UTF8String text = json::GetJSONUTF8String(ConvertHTTPDownloadStateToJSON(state), false);
    EXPECT_NE(zorvcore::AsStringView(text).find("\"2026-Dec-19 08:22:00\""), std::string_view::npos);
    const auto parsed = json::JSONParse(zorvcore::UTF8StringView(text));
    ASSERT_TRUE(parsed);
    const HTTPDownloadState back = ConvertJSONToHTTPDownloadState(*parsed);
    ASSERT_EQ(back.mChunks.size(), chunks);
    for (std::size_t i = 0; i < chunks; ++i) {
      EXPECT_EQ(back.mChunks[i].mStartByte, i * 10);
      EXPECT_EQ(back.mChunks[i].mEndByte, i * 10 + 9);
      EXPECT_EQ(back.mChunks[i].mComplete, i % 3 == 0);
      // Request ids are not restored. A chunk read back gets a fresh one, so code must not match
      // chunks across a save by their id.
      EXPECT_NE(back.mChunks[i].mRequestID, state.mChunks[i].mRequestID);
    }
    EXPECT_EQ(back.mUrl, state.mUrl);
    EXPECT_EQ(back.mHeaders, state.mHeaders);
    EXPECT_EQ(back.mOutput, state.mOutput);
    EXPECT_EQ(back.mTempFile, state.mTempFile);
    EXPECT_EQ(back.mStarted, state.mStarted);
    EXPECT_EQ(back.mSize.load(), state.mSize.load());
    EXPECT_EQ(back.mDownloadedSize.load(), 30u);
    EXPECT_EQ(back.mETag, "\"e\"");
  }
}

// Both withheld values contain `hidden`, so one search covers the two headers. The plain header
// shows that the others are still written, which an empty header list would not.
TEST(ResumeState, LeavesSecretHeaderValuesOut) {
  HTTPDownloadState state = PlanOf(1);
  state.mHeaders.emplace(ImmutableString("Authorization"), ImmutableString("Bearer hidden"));
  state.mHeaders.emplace(ImmutableString("Cookie"), ImmutableString("c=hidden"));
  state.mHeaders.emplace(ImmutableString("X-Plain"), ImmutableString("shown"));
  const std::string text(zorvcore::AsStringView(json::GetJSONUTF8String(ConvertHTTPDownloadStateToJSON(state))));
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_NE(text.find("shown"), std::string::npos);
}

// A chunk's completion may be a boolean, the text `true` or `false`, or a number where 0 is false;
// when missing it counts as false. A header entry needs at least two items and extra ones are
// ignored. Other types, such as a start byte given as text, throw.
TEST(ResumeState, ReadsTheAcceptedFormsAndRejectsOthers) {
  struct Case {
    const char* json;
    bool throws;
    std::size_t headers;
    bool complete;
  };
  const Case cases[] = {
      {R"({"mHeaders":[["a","b"]],"mChunks":[{"mStartByte":0,"mEndByte":9,"mComplete":true}]})", false, 1, true},
      {R"({"mHeaders":[["a","b","c"]],"mChunks":[{"mStartByte":0,"mEndByte":9,"mComplete":"true"}]})", false, 1, true},
      {R"({"mHeaders":[],"mChunks":[{"mStartByte":0,"mEndByte":9,"mComplete":"false"}]})", false, 0, false},
      {R"({"mHeaders":[],"mChunks":[{"mStartByte":0,"mEndByte":9,"mComplete":1}]})", false, 0, true},
      {R"({"mHeaders":[],"mChunks":[{"mStartByte":0,"mEndByte":9,"mComplete":0}]})", false, 0, false},
      {R"({"mHeaders":[],"mChunks":[{"mStartByte":0,"mEndByte":9}]})", false, 0, false},
      {R"({"mHeaders":[["a"]],"mChunks":[]})", true, 0, false},
      {R"({"mHeaders":[],"mChunks":[{"mStartByte":0,"mEndByte":9,"mComplete":"yes"}]})", true, 0, false},
      {R"({"mHeaders":[],"mChunks":[{"mStartByte":"0","mEndByte":9,"mComplete":true}]})", true, 0, false},
      {R"({"mUrl":5})", true, 0, false},
      {R"([1,2])", true, 0, false},
  };
  // Most of the accepted rows lack keys, which is reported by assert and does not stop the
  // reading.
  zorvcore::debug::ScAssertCapture asserts;  // the missing keys
  for (const Case& c : cases) {
    const auto parsed = json::JSONParse(std::string_view(c.json));
    ASSERT_TRUE(parsed) << c.json;
    if (c.throws) {
      // Wrong types come out as a failed any cast, so a caller reading stored state has to catch
      // that type.
      EXPECT_THROW(ConvertJSONToHTTPDownloadState(*parsed), std::bad_any_cast) << c.json;
      continue;
    }
    const HTTPDownloadState state = ConvertJSONToHTTPDownloadState(*parsed);
    EXPECT_EQ(state.mHeaders.size(), c.headers) << c.json;
    ASSERT_EQ(state.mChunks.size(), 1u) << c.json;
    EXPECT_EQ(state.mChunks[0].mComplete, c.complete) << c.json;
    // None of the rows has a start time, and its absence reads as no time at all, not as some
    // default moment.
    EXPECT_TRUE(state.mStarted.is_not_a_date_time());
  }
  EXPECT_TRUE(asserts.Contains("Unable to find key: mUrl"));
}

// A default-constructed ptime is not_a_date_time. It is written as an empty text, which the reader
// has to accept rather than try to parse.
TEST(ResumeState, AnEmptyStartReadsBackAsNotADateTime) {
  HTTPDownloadState state;
  const zorvcore::UTF8String text = json::GetJSONUTF8String(ConvertHTTPDownloadStateToJSON(state));
  EXPECT_NE(zorvcore::AsStringView(text).find("\"mStarted\":\"\""), std::string_view::npos);
  const auto parsed = json::JSONParse(zorvcore::UTF8StringView(text));
  EXPECT_TRUE(ConvertJSONToHTTPDownloadState(*parsed).mStarted.is_not_a_date_time());
}

}  // namespace
