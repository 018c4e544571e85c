// Whole downloads through the manager against the local server: plans, integrity, failures, the progress
// item, pause and resume, cancel, redirects, connections and what traces and resume states hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <future>
#include <mutex>
#include <set>

#include <zorvcore/Assert.h>
#include <zorvcore/Json.h>
#include <zorvcore/Localizer.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/TimeScale.h>
#include <zorvcore/Trace.h>

#include "DownloadTestSupport.h"
#include "zorvappsupport/http/HTTPDownloadManager.h"
#include "zorvappsupport/utility/progress/model/ProgressCategoryContainer.h"

namespace {

using namespace downloadtest;
using zorvappsupport::http::HTTPDownloadState;
using zorvappsupport::http::RequestHeaders;
using zorvappsupport::utility::ProgressState;
using zorvcore::ImmutableString;
using zorvcore::filesupport::File;

// Everything one download test needs: the served bytes, a local server, a manager and a folder of
// its own. Members are built in declaration order and destroyed in reverse, so manager and server
// are gone before the resource. The server's handlers capture `this`, so a Fixture must stay where
// it was built; don't copy or move it.
struct Fixture {
  // The defaults suit tests of small files: up to five chunks at once, 1024 bytes each. Tests that
  // rely on the order of chunk requests pass a concurrency of 1.
  explicit Fixture(std::string content, std::uint32_t concurrency = 5, std::uint32_t chunk = 1024,
                   zorvtest::LocalServer::Options options = {})
      : resource(std::move(content)), server(options),
        manager(boost::make_shared<HTTPDownloadManager>(concurrency, chunk)), folder(Folder("stream")) {
    zorvcore::threads::RegisterMainThread();  // the item's cancel and pause run on the main thread
    // A plain "/file" is ready before the test body runs; a later Script call for the same path
    // takes its place.
    ServeAll();
  }

  // The `true` passed on starts the download before this returns, so a listener connected
  // afterwards can miss early events. Tests that must hear everything call NewDownload with
  // `false`, connect, then call StartDownload. Pass `noProgressUI` as false when the test looks at
  // the progress item.
  boost::shared_ptr<HTTPDownloadStream> Start(const std::string& path = "/file", RequestHeaders headers = {},
                                              bool noProgressUI = true) {
    return manager->NewDownload(ImmutableString(server.URL(path)), Output(), headers, true, noProgressUI);
  }
  // Holds the answers to chunk requests of `range` until the server's Release; serves the rest.
  void HoldRange(const std::string& range) {
    // `range` is captured by copy because the handler stays with the server after this call
    // returns.
    server.Script("/file", [this, range](const RecordedRequest& r) {
      // The answer is built before it is held, so it carries the resource as it was when the
      // request came in, not as it is at Release.
      Answer a = resource.Serve(r);
      if (r.Header("range") == range) a.hold = Answer::Hold::kAnswer;
      return a;
    });
  }
  // Also lifts a HoldRange for requests still to come. Answers already held stay held until
  // Release, so tests call this first and Release second; the other way round, a new request for
  // the range could be held again.
  void ServeAll() {
    server.Script("/file", [this](const RecordedRequest& r) { return resource.Serve(r); });
  }
  // The finished file. While a download runs its bytes go to Partial() instead, which is why an
  // earlier file here can survive a failure.
  File Output() const { return File(folder / "clip.mp4"); }
  // Must match the name the stream derives from its output, here the output's name plus a suffix;
  // the resume tests change or look for the file under this path.
  std::filesystem::path Partial() const { return folder / "clip.mp4.download.bin"; }

  Resource resource;  // outlives the server, which may still be answering late requests
  zorvtest::LocalServer server;
  boost::shared_ptr<HTTPDownloadManager> manager;
  std::filesystem::path folder;
};

// Sizes on and around a chunk boundary, with 1024-byte chunks. For 3000 bytes the plan is two full
// chunks and a last one of 952 bytes, 2048 to 2999.
TEST(DownloadStream, PlansChunksAndWritesTheSourceExactly) {
  struct Case {
    std::size_t size;
    std::vector<std::string> ranges;
  };
  // Range ends are inclusive. An exact multiple such as 1024 must not gain an empty second chunk,
  // and 1025 must give a second chunk of a single byte, 1024-1024.
  const Case cases[] = {
      {1024, {"bytes=0-1023"}},
      {1025, {"bytes=0-1023", "bytes=1024-1024"}},
      {1, {"bytes=0-0"}},
      {3000, {"bytes=0-1023", "bytes=1024-2047", "bytes=2048-2999"}},
  };
  for (const Case& c : cases) {
    // The size doubles as the random seed, so each case has content of its own that is the same on
    // every run.
    Fixture f(RandomBytes(c.size, static_cast<unsigned>(c.size)));
    auto stream = f.Start();
    ASSERT_TRUE(WaitForEnd(stream));
    EXPECT_TRUE(stream->Succeeded()) << FailureText(stream);
    EXPECT_EQ(Digest(ReadFile(f.Output().GetPath())), Digest(f.resource.Content()));
    EXPECT_FALSE(std::filesystem::exists(f.Partial()));
    // ChunkRanges drops the "bytes=0-0" size probe from the recorded requests, leaving what the
    // plan asked for.
    auto ranges = ChunkRanges(f.server.Requests());
    // A one-byte resource has a single chunk that looks like the probe.
    if (c.size == 1) ranges.push_back("bytes=0-0");
    // Up to five chunks are requested at once, so their arrival order isn't fixed. Both lists are
    // sorted as strings, which is enough for comparing them.
    std::sort(ranges.begin(), ranges.end());
    auto expected = c.ranges;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ranges, expected) << c.size;
    const auto state = stream->GetState();
    EXPECT_EQ(state.mSize.load(), c.size);
    EXPECT_EQ(state.mDownloadedSize.load(), c.size);
    EXPECT_FLOAT_EQ(stream->Progress(), 1.0f);
    // The stream is done before its manager lets go of it, on the thread that finished it.
    EXPECT_TRUE(zorvtest::WaitUntil([&] { return f.manager->GetDownloads().empty(); }));
  }
}

// HTTP lets If-Range carry a strong validator only, since a weak one doesn't promise equal bytes.
// With a weak ETag the chunk requests must therefore leave the header out.
TEST(DownloadStream, ChunkRequestsSendIfRangeWithAStrongETagOnly) {
  for (const std::string etag : {"\"strong\"", "W/\"weak\""}) {
    Fixture f(RandomBytes(2048));
    f.resource.Set(f.resource.Content(), etag);
    auto stream = f.Start();
    ASSERT_TRUE(WaitForEnd(stream));
    EXPECT_TRUE(stream->Succeeded());
    for (const auto& r : f.server.Requests()) {
      // The probe is skipped: the ETag isn't known until it has been answered.
      if (r.Header("range") == "bytes=0-0") continue;
      // A missing header reads as an empty string, so this one comparison covers both the sent and
      // the omitted case.
      EXPECT_EQ(r.Header("if-range"), etag[0] == 'W' ? "" : etag);
    }
  }
}

// Each script breaks the download at a different point. Every case must end with its own failure
// text on the stream, the same text on the item, and the earlier output still in place.
TEST(DownloadStream, FailuresLeaveAnExistingOutputAsItWas) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> script;
    std::string failure;
  };
  const Case cases[] = {
      {"changed between chunks",
       [](Fixture& f) {
         // Shared ownership keeps the counter alive in the handler after this setup lambda has
         // returned; each case gets a fresh one.
         auto served = std::make_shared<std::atomic<int>>(0);
         // fetch_add returns the old count: 0 is the probe, 1 the first chunk, 2 the second. The
         // new content is again 3000 bytes long, so the size can't give the change away and the
         // new ETag has to.
         f.server.Script("/file", [&f, served](const RecordedRequest& r) {
           // The resource changes after the probe and the first chunk.
           if (served->fetch_add(1) == 2) f.resource.Set(RandomBytes(3000, 99), "\"v2\"");
           return f.resource.Serve(r);
         });
       },
       "resource changed during download"},
      {"short chunk",
       [](Fixture& f) {
         // Body and Content-Range are shortened together: 1023 bytes labelled 1024-2046. The
         // answer agrees with itself, so it can only be caught by comparing it with the range that
         // was asked for.
         f.server.Script("/file", [&f](const RecordedRequest& r) {
           Answer a = f.resource.Serve(r);
           if (r.Header("range") == "bytes=1024-2047") {
             a.body.pop_back();
             // Relies on Content-Range being the last header that Serve adds.
             a.headers.back().second = "bytes 1024-2046/3000";
           }
           return a;
         });
       },
       "unexpected content range"},
      {"range ignored",
       [](Fixture& f) {
         f.server.Script("/file", [&f](const RecordedRequest& r) {
           Answer a = f.resource.Serve(r);
           // The probe still gets its proper partial answer, so the failure falls on the first
           // chunk, which receives the whole file with status 200.
           if (r.Header("range") != "bytes=0-0") a = AsItStands(Answer{200, f.resource.Content(), "application/octet-stream"});
           return a;
         });
       },
       "server ignored the range request"},
      {"not found",
       [](Fixture& f) { f.server.Script("/file", AsItStands(Answer{404, "not found"})); }, "not found"},
      {"no total",
       [](Fixture& f) { f.server.Script("/file", AsItStands(Answer{206, "x", "text/plain", {{"Content-Range", "bytes 0-0/*"}}})); }, "outSize <= 0"},
  };
  for (const Case& c : cases) {
    // A concurrency of 1 makes the requests come one after another, which the counting script
    // needs. 3000 bytes give the three ranges the scripts refer to.
    Fixture f(RandomBytes(3000), 1);
    c.script(f);
    // Written before the start, so that a download which opened or emptied its output too early
    // would be noticed.
    WriteFile(f.Output().GetPath(), "the earlier output");
    // Runs with a progress item, because the end state and message shown to the user are checked
    // as well.
    auto stream = f.Start("/file", {}, false);
    ASSERT_TRUE(WaitForEnd(stream)) << c.name;
    EXPECT_FALSE(stream->Succeeded()) << c.name;
    EXPECT_EQ(FailureText(stream), c.failure) << c.name;
    EXPECT_EQ(ReadFile(f.Output().GetPath()), "the earlier output") << c.name;
    const auto item = stream->GetProgressItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GetProgressState(), ProgressState::kFailed);
    // A failure shows its reason behind "Failed: ", whereas a cancelled item shows just
    // "Canceled".
    EXPECT_EQ(zorvcore::AsStringView(item->GetStatusMessage()), "Failed: " + c.failure) << c.name;
  }
}

TEST(DownloadStream, DroppedConnectionsAreRetriedAndTheFileIsIntact) {
  // Shrinks the waits before a request is sent again; an unscaled first wait of 2 s becomes 2 ms.
  // It has to be in place before the download starts.
  zorvcore::threads::ScopedTimeScale fast(0.001);
  Fixture f(RandomBytes(8000), 3);
  // Counts chunk requests, not dropped ones; the even counts, starting with 0, are the ones
  // dropped.
  auto drops = std::make_shared<std::atomic<int>>(0);
  f.server.Script("/file", [&f, drops](const RecordedRequest& r) {
    Answer a = f.resource.Serve(r);
    // The probe is left out of both the count and the drops, so every drop hits a chunk.
    if (r.Header("range") != "bytes=0-0" && drops->fetch_add(1) % 2 == 0) a.drop = true;  // every other one
    return a;
  });
  auto stream = f.Start();
  ASSERT_TRUE(WaitForEnd(stream));
  EXPECT_TRUE(stream->Succeeded()) << FailureText(stream);
  EXPECT_EQ(Digest(ReadFile(f.Output().GetPath())), Digest(f.resource.Content()));
  // 8000 bytes are eight chunks, seven full and one of 832 bytes. More than eight chunk requests
  // means that some were sent again; with every other one dropped, eight good answers take 16.
  EXPECT_GT(drops->load(), 8);
}

// Both checks happen inside NewDownload: the stream is done when it returns, so no wait is needed.
TEST(DownloadStream, EmptyURLOrOutputFailsAtStartWithoutAFile) {
  Fixture f(RandomBytes(10));
  auto noURL = f.manager->NewDownload(ImmutableString(""), f.Output(), {}, true, true);
  EXPECT_TRUE(noURL->IsDone());
  EXPECT_EQ(FailureText(noURL), "missing URL or output file");
  auto noOutput = f.manager->NewDownload(ImmutableString(f.server.URL("/file")), File(), {}, true, true);
  EXPECT_TRUE(noOutput->IsDone());
  EXPECT_FALSE(noOutput->Succeeded());
  // Empty means there is no partial file either, so the arguments are checked before any file is
  // created.
  EXPECT_TRUE(std::filesystem::is_empty(f.folder));
  EXPECT_TRUE(f.server.Requests().empty());
}

// A stream doesn't keep its manager alive. Started without one, it must still end, record a
// failure and tell its own listeners, passing them a null manager.
TEST(DownloadStream, AStreamWhoseManagerIsGoneStillRecordsItsOutcome) {
  Fixture f(RandomBytes(10));
  auto stream = f.manager->NewDownload(ImmutableString(f.server.URL("/file")), f.Output(), {}, false, true);
  // A plain int is enough, as the end is announced within the StartDownload call below, on this
  // thread.
  int ends = 0;
  stream->GetDownloadCompleteSignal().Connect(
      [&](const boost::shared_ptr<HTTPDownloadManager>& m, const boost::shared_ptr<HTTPDownloadStream>&) {
        EXPECT_FALSE(m);
        ++ends;
      });
  // Drops the owning reference, so the manager is gone before the start.
  f.manager.reset();
  // Must exist before StartDownload, which raises the assertion that is checked at the end.
  zorvcore::debug::ScAssertCapture asserts;
  stream->StartDownload();
  EXPECT_TRUE(stream->IsDone());
  EXPECT_EQ(FailureText(stream), "missing download manager");
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(asserts.Contains("inManager"));
}

// A second start during a run is an error, but after a cancelled run the same stream may be
// started again and fetches the file from the beginning.
TEST(DownloadStream, StartTwiceThrowsAndARestartAfterCancelStartsAfresh) {
  Fixture f(RandomBytes(3000), 1);
  // Keeps the first run going on its second chunk, so neither the second start nor the cancel can
  // come too late.
  f.HoldRange("bytes=1024-2047");
  auto stream = f.manager->NewDownload(ImmutableString(f.server.URL("/file")), f.Output(), {}, true, true);
  {
    zorvcore::debug::ScAssertCapture asserts;
    EXPECT_THROW(stream->StartDownload(), std::runtime_error);
  }
  ASSERT_TRUE(f.server.WaitForHeld(1));
  stream->CancelDownload();
  // Normal serving returns before the release, so the restarted run isn't held on the same range.
  f.ServeAll();
  f.server.Release();
  // The cancelled run has to be over before the restart, or StartDownload would throw as it did
  // above.
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return stream->IsDone(); }));
  stream->StartDownload();
  // Waits for success as well as for the end, so the end of the cancelled run can't be taken for
  // that of the second.
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return stream->IsDone() && stream->Succeeded(); }));
  EXPECT_EQ(Digest(ReadFile(f.Output().GetPath())), Digest(f.resource.Content()));
}

// The probe may follow up to three redirects; the fourth fails the download. Relative and absolute
// targets are both covered.
TEST(DownloadStream, RedirectsOfTheProbe) {
  struct Case {
    const char* name;
    int hops;            // redirects before the file
    bool relative;
    bool succeeds;
    std::string failure;
  };
  const Case cases[] = {
      {"absolute", 1, false, true, ""},
      {"relative", 2, true, true, ""},
      {"three", 3, false, true, ""},
      {"four in a row", 4, false, false, "too many redirects"},
  };
  for (const Case& c : cases) {
    Fixture f(RandomBytes(2000));
    for (int hop = 0; hop < c.hops; ++hop) {
      // With two hops, /hop0 points to /hop1 and /hop1, being the last, to /file.
      const std::string next = hop + 1 == c.hops ? "/file" : "/hop" + std::to_string(hop + 1);
      f.server.Script("/hop" + std::to_string(hop),
                      Answer{302, "", "text/plain", {{"Location", c.relative ? next : f.server.URL(next)}}});
    }
    // The chunks go to the stream's own URL: serve the file there too.
    f.server.Script("/hop0", [&f, c](const RecordedRequest& r) {
      // Replaces the loop's script for /hop0: the probe is still redirected, while a chunk request
      // gets its bytes right there.
      if (r.Header("range") != "bytes=0-0") return f.resource.Serve(r);
      const std::string next = c.hops == 1 ? "/file" : "/hop1";
      return Answer{302, "", "text/plain", {{"Location", c.relative ? next : f.server.URL(next)}}};
    });
    // The header marks what the caller supplied, so the loop over the requests can see how far it
    // travelled.
    auto stream = f.Start("/hop0", {{ImmutableString("X-Caller"), ImmutableString("mine")}});
    ASSERT_TRUE(WaitForEnd(stream)) << c.name;
    EXPECT_EQ(stream->Succeeded(), c.succeeds) << c.name << ": " << FailureText(stream);
    if (!c.succeeds) {
      EXPECT_EQ(FailureText(stream), c.failure);
    }
    for (const auto& r : f.server.Requests()) {
      // The caller's headers never go to a redirect target.
      if (r.path != "/hop0") {
        EXPECT_EQ(r.Header("x-caller"), "") << r.path;
      }
    }
  }
}

// A redirect must not take a download from an encrypted connection to a plain one, and a redirect
// without a target can't be followed. Both end with the same failure.
TEST(DownloadStream, RefusesARedirectFromHttpsToHttpAndAnEmptyLocation) {
  // Needed before the first request, so the client accepts the local server's own certificate.
  zorvtest::ScTrustLocalCertificate trust;
  Fixture f(RandomBytes(100), 5, 1024, {.tls = true});
  // Declared after the fixture and so destroyed before it; its handler reads the fixture's
  // resource.
  zorvtest::LocalServer plain;
  plain.Script("/file", [&f](const RecordedRequest& r) { return f.resource.Serve(r); });
  f.server.Script("/down", Answer{302, "", "text/plain", {{"Location", plain.URL("/file")}}});
  f.server.Script("/empty", Answer{302, "", "text/plain", {{"Location", ""}}});
  for (const char* path : {"/down", "/empty"}) {
    auto stream = f.Start(path);
    ASSERT_TRUE(WaitForEnd(stream));
    EXPECT_FALSE(stream->Succeeded()) << path;
    EXPECT_EQ(FailureText(stream), "redirect refused") << path;
  }
  // The refusal comes before anything is sent: the plain server doesn't even see a probe.
  EXPECT_TRUE(plain.Requests().empty());
}

// Chunks may end at nearly the same time on two threads, so a listener may already see the next chunk's
// progress; what it sees never goes back and is always a whole number of chunks, capped at 0.99 until the end.
TEST(DownloadStream, TenChunksShowTenthsThenNinetyNineThenOne) {
  Fixture f(RandomBytes(10 * 1024), 1);
  // Created without a start, so the listener below is connected before the first chunk can end.
  auto stream = f.manager->NewDownload(ImmutableString(f.server.URL("/file")), f.Output(), {}, false, false);
  std::vector<float> values;
  std::vector<std::string> tips;
  std::mutex mutex;
  // Runs on the threads that finish chunks, hence the mutex around both vectors. The item is read
  // at the time of the call, so it may already include a later chunk.
  stream->GetStateChangedSignal().Connect(
      [&](const boost::shared_ptr<HTTPDownloadManager>&, const boost::shared_ptr<HTTPDownloadStream>& s) {
        std::lock_guard<std::mutex> guard(mutex);
        values.push_back(s->GetProgressItem()->GetValue());
        tips.push_back(std::string(zorvcore::AsStringView(s->GetProgressItem()->GetToolTip())));
      });
  stream->StartDownload();
  ASSERT_TRUE(WaitForEnd(stream));
  std::lock_guard<std::mutex> guard(mutex);
  // One state change for each of the ten chunks and none for the end itself.
  ASSERT_EQ(values.size(), 10u) << FailureText(stream);
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  // The nine tenths are compared with a tolerance because of float rounding. 0.99 is compared
  // exactly, as it is a fixed cap and not a computed share.
  const auto isWholeChunks = [](float value) {
    for (int chunks = 1; chunks <= 9; ++chunks) {
      if (std::abs(value - chunks / 10.0f) < 1e-6f) return true;
    }
    return value == 0.99f;
  };
  for (const float value : values) EXPECT_TRUE(isWholeChunks(value)) << value;
  // After the tenth chunk the share is 10/10, but the cap holds it at 0.99 until the download has
  // really ended; the checks after the loop then see 1.
  EXPECT_FLOAT_EQ(values.back(), 0.99f);
  const auto memory = [](std::uint64_t bytes) {
    return std::string(zorvcore::AsStringView(zorvcore::string::NumberToMemoryUTF8String(bytes, 2, false)));
  };
  // Every text a listener may see, one for each count of finished chunks. It is a set because two
  // calls may read the same text when chunks end close together.
  std::set<std::string> chunkTips;
  for (std::uint64_t chunks = 1; chunks <= 10; ++chunks) {
    chunkTips.insert("Downloaded " + memory(chunks * 1024) + " of " + memory(10240));
  }
  for (const auto& tip : tips) EXPECT_TRUE(chunkTips.contains(tip)) << tip;
  // The cap applies to the value alone: the text already names the full size while the value is
  // still 0.99.
  EXPECT_EQ(tips.back(), "Downloaded " + memory(10240) + " of " + memory(10240));
  const auto item = stream->GetProgressItem();
  EXPECT_FLOAT_EQ(item->GetValue(), 1.0f);
  EXPECT_FLOAT_EQ(item->GetMaxValue(), 1.0f);
  EXPECT_TRUE(stream->Succeeded());
}

TEST(DownloadStream, DownloadsShareTheDownloadFileCategory) {
  Fixture f(RandomBytes(100));
  // The container is shared by the whole process, so items from other tests may be in the same
  // category. The checks therefore ask for these two items instead of counting.
  auto& container = zorvappsupport::utility::ProgressCategoryContainer::GetInstance();
  auto category = container.GetOrCreateProgressCategory(zorvcore::Std8ToUTF8String("Download File"), {});
  // Switched off first, so that finding it on at the end shows that the downloads set it, also on
  // a category that already existed.
  category->SetShowNumberOfProcessingProgressItems(false);
  auto one = f.manager->NewDownload(ImmutableString(f.server.URL("/file")), File(f.folder / "one.bin"), {}, true, false);
  auto two = f.manager->NewDownload(ImmutableString(f.server.URL("/file")), File(f.folder / "two.bin"), {}, true, false);
  ASSERT_TRUE(WaitForEnd(one));
  ASSERT_TRUE(WaitForEnd(two));
  EXPECT_TRUE(category->HasProgressItem(one->GetProgressItem()));
  EXPECT_TRUE(category->HasProgressItem(two->GetProgressItem()));
  EXPECT_EQ(zorvcore::AsStringView(one->GetProgressItem()->GetTitle()), "one.bin");
  EXPECT_TRUE(category->GetShowNumberOfProcessingProgressItems());
}

// A cancel shows as the failed state with the message "Canceled". The value stays where it was,
// and no output appears.
TEST(DownloadStream, CancelFromTheItemEndsItAsFailedWithCanceledAndFreezesTheValue) {
  Fixture f(RandomBytes(4 * 1024), 1);
  // Four chunks, fetched one at a time, with the third held: two are done, so the value stands at
  // 2/4 = 0.5.
  f.HoldRange("bytes=2048-3071");
  auto stream = f.Start("/file", {}, false);
  ASSERT_TRUE(f.server.WaitForHeld(1));
  const auto item = stream->GetProgressItem();
  // The held request can reach the server before the item shows the second chunk, so the value
  // needs a wait of its own.
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return item->GetValue() >= 0.5f; }));
  EXPECT_TRUE(item->DoCancelProgress());  // the test runs on the main thread
  // Lets the third chunk arrive after the cancel. If it still counted, the value would go to 0.75.
  f.server.Release();
  ASSERT_TRUE(WaitForEnd(stream));
  EXPECT_FALSE(stream->Succeeded());
  EXPECT_EQ(item->GetProgressState(), ProgressState::kFailed);
  EXPECT_EQ(zorvcore::AsStringView(item->GetStatusMessage()), "Canceled");
  EXPECT_FLOAT_EQ(item->GetValue(), 0.5f);
  EXPECT_EQ(FailureText(stream), "cancel");
  EXPECT_FALSE(std::filesystem::exists(f.Output().GetPath()));
  // A download ended by its item counts as done in its category.
  auto category = zorvappsupport::utility::ProgressCategoryContainer::GetInstance().GetOrCreateProgressCategory(
      zorvcore::Std8ToUTF8String("Download File"), {});
  ASSERT_TRUE(category->HasProgressItem(item));
  EXPECT_TRUE(category->HasDoneJobs());
  // Takes the item out of the shared category, which shows that a cancelled item isn't kept as if
  // it were still running.
  category->RemoveDoneJobs();
  EXPECT_FALSE(category->HasProgressItem(item));
}

// Where a download stands when its item is cancelled.
enum class Moment { kProbing, kRunning, kPaused, kResumedNotStarted, kResuming, kFinished };

// Six starting points must come to the same end: the stream's listeners hear of it once, the item
// shows "Canceled", and neither a listed stream, a paused entry nor a partial file stays behind.
TEST(DownloadStream, ACancelFromTheItemEndsTheDownloadOnceWhereverItStands) {
  struct Case {
    const char* name;
    Moment moment;
  };
  const Case cases[] = {
      {"probing", Moment::kProbing},
      {"running", Moment::kRunning},
      {"paused", Moment::kPaused},
      {"resumed without a start", Moment::kResumedNotStarted},
      {"resuming", Moment::kResuming},
      {"finished", Moment::kFinished},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(RandomBytes(4 * 1024), 1);
    // The range whose answer the server keeps; empty: none.
    auto held = std::make_shared<std::string>(c.moment == Moment::kProbing ? "bytes=0-0" : "bytes=2048-3071");
    // The held range is changed by the test while server threads read it, so both sides take this
    // lock.
    auto heldMutex = std::make_shared<std::mutex>();
    // Changes what is held from now on. An answer already being kept isn't let go by this; that
    // takes Release.
    const auto hold = [&](const std::string& range) {
      std::lock_guard<std::mutex> guard(*heldMutex);
      *held = range;
    };
    if (c.moment == Moment::kFinished) hold("");
    f.server.Script("/file", [&f, held, heldMutex](const RecordedRequest& r) {
      Answer a = f.resource.Serve(r);
      std::lock_guard<std::mutex> guard(*heldMutex);
      if (r.Header("range") == *held) a.hold = Answer::Hold::kAnswer;
      return a;
    });
    auto stream = f.manager->NewDownload(ImmutableString(f.server.URL("/file")), f.Output(), {}, false, false);
    std::atomic<int> ends{0}, endsSucceeded{0};
    std::mutex announcedMutex;
    std::vector<boost::shared_ptr<HTTPDownloadStream>> announced;  // by the manager
    // Connected to the first stream, yet it also hears the end of a replacement made by a pause:
    // the listeners go along with the download. That is why one end is expected even in the paused
    // cases.
    stream->GetDownloadCompleteSignal().Connect(
        [&](const boost::shared_ptr<HTTPDownloadManager>&, const boost::shared_ptr<HTTPDownloadStream>& s) {
          ++ends;
          endsSucceeded += s->Succeeded();
        });
    // The manager announces streams one by one, so the list can hold the old stream of a pause
    // next to its replacement; the stream that was cancelled must be in it once.
    f.manager->GetDownloadCompleteSignal().Connect(
        [&](const boost::shared_ptr<HTTPDownloadManager>&, const boost::shared_ptr<HTTPDownloadStream>& s) {
          std::lock_guard<std::mutex> guard(announcedMutex);
          announced.push_back(s);
        });
    stream->StartDownload();
    const auto item = stream->GetProgressItem();
    ASSERT_TRUE(item);
    if (c.moment == Moment::kFinished) {
      ASSERT_TRUE(WaitForEnd(stream));
    } else {
      ASSERT_TRUE(f.server.WaitForHeld(1));
    }
    // With the third chunk held, two chunks or 2048 bytes are going to be saved. A probe has no
    // chunks yet, and a finished download is past this point.
    if (c.moment != Moment::kProbing && c.moment != Moment::kFinished) {
      ASSERT_TRUE(zorvtest::WaitUntil([&] { return stream->GetState().mDownloadedSize.load() == 2048; }));
    }
    if (c.moment >= Moment::kPaused && c.moment != Moment::kFinished) {
      // A variable is needed because the call takes the state by reference and writes back the one
      // that came out of it.
      ProgressState pause = ProgressState::kPaused;
      item->DoPauseOrResumeProgress(pause);
      ASSERT_EQ(item->GetProgressState(), ProgressState::kPaused);
      // Set before the release, so the replacement's first request already meets it: its probe
      // when it is going to be resumed, otherwise nothing.
      hold(c.moment == Moment::kResuming ? "bytes=0-0" : "");
      f.server.Release();  // the old stream's chunk comes back to a cancelled run
    }
    // Takes the replacement out of the paused table but leaves it unstarted, a stage at which no
    // thread is working on it.
    if (c.moment == Moment::kResumedNotStarted) f.manager->ResumeDownload(stream->GetCurrentStream(), false);
    if (c.moment == Moment::kResuming) {
      ProgressState resume = ProgressState::kResumed;
      item->DoPauseOrResumeProgress(resume);
      ASSERT_TRUE(f.server.WaitForHeld(1));  // the replacement's probe
    }
    // After a pause this is the replacement, before one the stream itself. The end has to be
    // recorded on this one.
    auto current = stream->GetCurrentStream();
    ASSERT_TRUE(current);
    EXPECT_TRUE(item->DoCancelProgress());  // the test runs on the main thread
    // Nothing may be held any longer, or a late request could keep the download from winding up.
    hold("");
    f.server.Release();
    // Pumps the main thread while waiting, since the test is itself the main thread and work
    // posted there would not run otherwise.
    ASSERT_TRUE(zorvtest::WaitUntil([&] { return ends.load() >= 1 && f.manager->GetDownloads().empty(); },
                                    zorvtest::Pump::kMainThread))
        << "ends " << ends << ", listed " << f.manager->GetDownloads().size();
    // A little extra time for a second announcement to turn up; without it the count of one could
    // be read too early.
    zorvcore::threads::PumpMainThreadFor(std::chrono::milliseconds(50));
    EXPECT_EQ(ends, 1);
    {
      // The manager also announces the old stream of a pause, when it leaves the list.
      std::lock_guard<std::mutex> guard(announcedMutex);
      EXPECT_EQ(std::count(announced.begin(), announced.end(), current), 1);
    }
    EXPECT_TRUE(current->IsDone());
    EXPECT_FALSE(f.manager->IsPaused(current));
    // Holds for the finished case too: the item changes to "Canceled", while the stream remains
    // succeeded and its file stays.
    EXPECT_EQ(item->GetProgressState(), ProgressState::kFailed);
    EXPECT_EQ(zorvcore::AsStringView(item->GetStatusMessage()), "Canceled");
    if (c.moment == Moment::kFinished) {
      EXPECT_EQ(endsSucceeded, 1);  // it had ended before the cancel
      EXPECT_EQ(Digest(ReadFile(f.Output().GetPath())), Digest(f.resource.Content()));
    } else {
      EXPECT_EQ(endsSucceeded, 0);
      EXPECT_EQ(FailureText(current), "cancel");
      EXPECT_FALSE(std::filesystem::exists(f.Output().GetPath()));
    }
    // Nothing of the download is left once its streams are let go.
    const boost::weak_ptr<HTTPDownloadStream> last = current;
    stream.reset();
    current.reset();
    {
      // The recorded announcements own streams as well, so they have to go before the stream can
      // expire.
      std::lock_guard<std::mutex> guard(announcedMutex);
      announced.clear();
    }
    EXPECT_TRUE(zorvtest::WaitUntil([&] { return last.expired() && !std::filesystem::exists(f.Partial()); }));
  }
}

// A pause before the start has no chunks to hand over, but it must still give a replacement that
// waits in the paused table and then downloads the whole file.
TEST(DownloadStream, ADownloadPausedBeforeItStartedResumesAfresh) {
  Fixture f(RandomBytes(3000));
  auto stream = f.manager->NewDownload(ImmutableString(f.server.URL("/file")), f.Output(), {}, false, true);
  auto replacement = stream->PauseDownload();
  ASSERT_TRUE(replacement);
  EXPECT_TRUE(f.manager->IsPaused(replacement));
  f.manager->ResumeDownload(replacement, true);
  ASSERT_TRUE(WaitForEnd(replacement));
  EXPECT_TRUE(replacement->Succeeded()) << FailureText(replacement);
  EXPECT_EQ(Digest(ReadFile(f.Output().GetPath())), Digest(f.resource.Content()));
}

// Holds the state lock of a progress item (its copy shares it): the completion step needs it before it records
// the end.
struct ItemLockHolder : zorvappsupport::utility::ProgressItem {
  // Copies only the base part; the shared state behind it is the point, as a lock of its own would
  // hold nothing up.
  explicit ItemLockHolder(const ProgressItem& item) : ProgressItem(item) {}
  using ProgressItem::GetStateMutex;
};

// Pins the short time between the joined file appearing and the end being recorded. A pause in
// that gap must be refused, as there is nothing left to resume. The worker waits for the test to
// lock the item, joins the file, then blocks on that lock while the test tries to pause.
TEST(DownloadStream, APauseAfterTheJoinLetsTheCompleteDownloadFinish) {
  Fixture f(RandomBytes(2 * 1024), 1);
  auto stream = f.manager->NewDownload(ImmutableString(f.server.URL("/file")), f.Output(), {}, false, false);
  std::promise<void> lastChunkSaved;
  std::promise<void> itemLocked;
  // The listener gets its own copy of the shared future, so it can wait on it without touching the
  // promise.
  std::shared_future<void> locked = itemLocked.get_future().share();
  std::atomic<int> chunks{0}, ends{0}, endsSucceeded{0};
  stream->GetStateChangedSignal().Connect(
      [&, locked](const boost::shared_ptr<HTTPDownloadManager>&, const boost::shared_ptr<HTTPDownloadStream>&) {
        // Acts on the second of two chunks only; fulfilling the promise twice would throw.
        if (++chunks != 2) return;
        lastChunkSaved.set_value();
        // The wait has a limit, so if the test gives up early the worker isn't stuck for good.
        locked.wait_for(zorvtest::kWaitLimit);  // the join follows, then the end waits for the item
      });
  stream->GetDownloadCompleteSignal().Connect(
      [&](const boost::shared_ptr<HTTPDownloadManager>&, const boost::shared_ptr<HTTPDownloadStream>& s) {
        ++ends;
        endsSucceeded += s->Succeeded();
      });
  stream->StartDownload();
  ASSERT_EQ(lastChunkSaved.get_future().wait_for(zorvtest::kWaitLimit), std::future_status::ready);
  const auto item = stream->GetProgressItem();
  ItemLockHolder holder(*item);
  // Taken before the worker is let go, otherwise the download could end before the pause is tried.
  std::unique_lock<std::recursive_mutex> itemLock(holder.GetStateMutex());
  itemLocked.set_value();
  // The output's appearance shows that the join is over, while the held lock keeps the end from
  // being recorded.
  EXPECT_TRUE(zorvtest::WaitUntil([&] { return std::filesystem::exists(f.Output().GetPath()); }));
  // Null means that no replacement was made and the run goes on to its normal end.
  EXPECT_FALSE(stream->PauseDownload());
  // Has to come before the wait for the end, which can't be reached while this thread holds the
  // lock.
  itemLock.unlock();
  ASSERT_TRUE(WaitForEnd(stream));
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return ends.load() == 1 && f.manager->GetDownloads().empty(); }));
  EXPECT_EQ(endsSucceeded, 1);
  EXPECT_TRUE(stream->Succeeded()) << FailureText(stream);
  EXPECT_EQ(stream->GetCurrentStream(), stream);
  EXPECT_EQ(item->GetProgressState(), ProgressState::kNormal);
  EXPECT_EQ(Digest(ReadFile(f.Output().GetPath())), Digest(f.resource.Content()));
}

// Once a download has ended, its item must answer a pause or resume with the state it already has,
// and nothing may be sent, even if the stream itself no longer exists.
TEST(DownloadStream, TheItemOfAnEndedDownloadRefusesPauseAndResume) {
  struct Case {
    const char* name;
    bool found;
    bool dropStream;  // the item outlives its download
    ProgressState endState;
  };
  const Case cases[] = {
      {"succeeded", true, false, ProgressState::kNormal},
      {"failed", false, false, ProgressState::kFailed},
      {"stream gone", true, true, ProgressState::kNormal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(RandomBytes(2000));
    if (!c.found) f.server.Script("/file", AsItStands(Answer{404, "not found"}));
    auto stream = f.Start("/file", {}, false);
    ASSERT_TRUE(WaitForEnd(stream));
    // The manager still owns the stream for a moment after its end; without this wait, dropping
    // the test's reference might not destroy it.
    ASSERT_TRUE(zorvtest::WaitUntil([&] { return f.manager->GetDownloads().empty(); }));
    const bool succeeded = stream->Succeeded();
    const auto item = stream->GetProgressItem();
    const boost::weak_ptr<HTTPDownloadStream> weak = stream;
    if (c.dropStream) {
      stream.reset();
      ASSERT_TRUE(weak.expired());
    }
    const std::size_t requests = f.server.Requests().size();
    for (const ProgressState asked : {ProgressState::kPaused, ProgressState::kResumed}) {
      // A copy, because the call overwrites its argument; the loop's own value is still needed for
      // the messages.
      ProgressState requested = asked;
      item->DoPauseOrResumeProgress(requested);  // the test runs on the main thread
      // The refusal is visible in the argument: asked for kPaused, a succeeded item hands back
      // kNormal.
      EXPECT_EQ(requested, c.endState) << static_cast<int>(asked);
      EXPECT_EQ(item->GetProgressState(), c.endState) << static_cast<int>(asked);
    }
    if (stream) {
      EXPECT_EQ(stream->GetCurrentStream(), stream);
      EXPECT_EQ(stream->Succeeded(), succeeded);
    }
    EXPECT_EQ(succeeded, c.found);
    EXPECT_TRUE(f.manager->GetDownloads().empty());
    EXPECT_EQ(f.server.Requests().size(), requests);
  }
}

// A cancel must wake a request that is waiting to be sent again. If it didn't, the stream would
// end only after the whole wait.
TEST(DownloadStream, ACancelEndsARequestThatWaitsToBeSentAgainAtOnce) {
  struct Case {
    const char* name;
    std::string range;  // answered 503, which is sent again after a wait
  };
  const Case cases[] = {{"size probe", "bytes=0-0"}, {"chunk", "bytes=1024-2047"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const zorvcore::threads::ScopedTimeScale slow(1000);  // the first wait lasts 2000 s
    const zorvcore::debug::ScTraceLevel level("DownloadManager", 1);
    const zorvcore::debug::ScTraceCapture traces;
    Fixture f(RandomBytes(3000), 1);
    f.server.Script("/file", [&f, range = c.range](const RecordedRequest& r) {
      return r.Header("range") == range ? AsItStands(Answer{503, "busy"}) : f.resource.Serve(r);
    });
    auto stream = f.Start();
    // Waits for the client's trace, not for the server's record: the request shows up there before
    // the client has read the 503 and begun to wait.
    ASSERT_TRUE(zorvtest::WaitUntil(
        [&] { return traces.Text("DownloadManager").find("doGET, status_code: 503") != std::string::npos; }));
    f.manager->CancelAllDownloads();
    ASSERT_TRUE(WaitForEnd(stream));
    EXPECT_EQ(FailureText(stream), "cancel");
    EXPECT_TRUE(zorvtest::WaitUntil([&] { return f.manager->GetDownloads().empty(); }));
    std::size_t sent = 0;
    // Adds 1 for each request with the range under test, since a bool counts as 0 or 1.
    for (const auto& r : f.server.Requests()) sent += r.Header("range") == c.range;
    EXPECT_EQ(sent, 1u);  // never sent again
  }
}

// One chunk fails for good while the other is still waiting for its answer. The run must end
// without that answer, and when it comes, a 503 that would normally be tried again must lead to
// nothing.
TEST(DownloadStream, AFailedRunSendsNothingAgainAndLetsGoOfItsStream) {
  const zorvcore::threads::ScopedTimeScale slow(1000);  // a wait to send again would last 2000 s
  Fixture f(RandomBytes(2 * 1024), 2);
  f.server.Script("/file", [&f](const RecordedRequest& r) {
    const std::string range = r.Header("range");
    if (range == "bytes=0-1023") return AsItStands(Answer{404, "not found"});
    // Held so that this answer arrives after the other chunk's 404 has already failed the run.
    if (range == "bytes=1024-2047") return AsItStands(Answer{.status = 503, .body = "busy", .hold = Answer::Hold::kAnswer});
    return f.resource.Serve(r);
  });
  auto stream = f.Start();
  ASSERT_TRUE(f.server.WaitForHeld(1));
  // Comes before Release, so passing it shows that a failed run doesn't wait for its other
  // requests.
  ASSERT_TRUE(WaitForEnd(stream));
  EXPECT_EQ(FailureText(stream), "not found");
  const boost::weak_ptr<HTTPDownloadStream> weak = stream;
  stream.reset();
  f.server.Release();  // the chunk still under way is answered 503 after its run has failed
  // The late answer is handled by work that may still own the stream. Scheduling another try would
  // keep it alive for 2000 s.
  EXPECT_TRUE(zorvtest::WaitUntil([&] { return weak.expired(); }));
  std::vector<std::string> sent = ChunkRanges(f.server.Requests());
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{"bytes=0-1023", "bytes=1024-2047"}));
}

// Three of six chunks are saved before the pause. The resumed run may fetch just the rest, under
// the same headers and with the same listeners.
TEST(DownloadStream, PauseAndResumeFromTheItemFetchOnlyMissingChunks) {
  Fixture f(RandomBytes(6 * 1024), 1);
  auto holding = std::make_shared<std::atomic<bool>>(true);  // the server may outlive this test's locals
  f.server.Script("/file", [&f, holding](const RecordedRequest& r) {
    Answer a = f.resource.Serve(r);
    if (*holding && r.Header("range") == "bytes=3072-4095") a.hold = Answer::Hold::kAnswer;
    return a;
  });
  RequestHeaders headers{{ImmutableString("Authorization"), ImmutableString("Bearer secret-token")}};
  auto stream = f.Start("/file", headers, false);
  std::atomic<int> ends{0};  // heard on the thread that ends the download
  std::atomic<bool> succeeded{false};
  // Connecting after the start is fine here, because the held fourth chunk keeps the download from
  // ending.
  stream->GetDownloadCompleteSignal().Connect(
      [&](const boost::shared_ptr<HTTPDownloadManager>&, const boost::shared_ptr<HTTPDownloadStream>& s) {
        ++ends;
        succeeded = s->Succeeded();
      });
  ASSERT_TRUE(f.server.WaitForHeld(1));
  const auto item = stream->GetProgressItem();
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return stream->GetState().mDownloadedSize.load() == 3072; }));
  ProgressState pause = ProgressState::kPaused;
  item->DoPauseOrResumeProgress(pause);
  EXPECT_EQ(item->GetProgressState(), ProgressState::kPaused);
  // The pause hands the plan over to the replacement, which leaves the old stream's state empty.
  EXPECT_EQ(stream->GetState().mSize.load(), 0u);
  *holding = false;
  f.server.Release();
  // Unlike a cancel, a pause leaves the partial file in place; the resumed run builds on it.
  ASSERT_TRUE(std::filesystem::exists(f.Partial()));
  const auto replacements = [&] {
    std::vector<boost::shared_ptr<HTTPDownloadStream>> found;
    for (const auto& s : f.manager->GetDownloads()) found.push_back(s);
    return found;
  }();
  EXPECT_TRUE(replacements.empty());  // the replacement waits in the paused table
  // Requests from this index on belong to the resumed run.
  const std::size_t before = f.server.Requests().size();
  ProgressState resume = ProgressState::kResumed;
  item->DoPauseOrResumeProgress(resume);
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return ends == 1; }, zorvtest::Pump::kMainThread))
      << "listed " << f.manager->GetDownloads().size() << ", item state "
      << static_cast<int>(item->GetProgressState()) << ", requests " << f.server.Requests().size() - before
      << ", held " << f.server.HeldCount();
  EXPECT_TRUE(succeeded);
  EXPECT_EQ(Digest(ReadFile(f.Output().GetPath())), Digest(f.resource.Content()));
  std::vector<std::string> again;
  const auto requests = f.server.Requests();
  for (std::size_t i = before; i < requests.size(); ++i) {
    again.push_back(requests[i].Header("range"));
    EXPECT_EQ(requests[i].Header("authorization"), "Bearer secret-token");  // kept in memory across the pause
  }
  std::sort(again.begin(), again.end());
  // The size is probed again, then the three unsaved chunks follow. 3072-4095 is among them
  // although it was requested before: its answer came after the pause and was not kept.
  EXPECT_EQ(again, (std::vector<std::string>{"bytes=0-0", "bytes=3072-4095", "bytes=4096-5119", "bytes=5120-6143"}));
  // Runs what is still queued for the main thread, so that a second announcement would show in the
  // count below.
  zorvcore::threads::PumpMainThread();
  EXPECT_EQ(ends, 1);
}

// The resume state is text that can be stored, so the Authorization value must stay out of it
// while harmless headers go in. It must also read back with enough in it to continue.
TEST(DownloadStream, ResumeStateHoldsNoSecretAndReadsBack) {
  Fixture f(RandomBytes(4 * 1024), 1);
  f.HoldRange("bytes=1024-2047");
  RequestHeaders headers{{ImmutableString("Authorization"), ImmutableString("Bearer secret-token")},
                         {ImmutableString("X-Plain"), ImmutableString("visible")}};
  auto stream = f.Start("/file", headers);
  ASSERT_TRUE(f.server.WaitForHeld(1));
  // The held second chunk limits progress to the first, which fixes what the state has to contain.
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return stream->GetState().mDownloadedSize.load() == 1024; }));
  auto replacement = stream->PauseDownload();
  ASSERT_TRUE(replacement);
  const std::string text = f.manager->GetResumeState(replacement);
  EXPECT_EQ(text.find("secret-token"), std::string::npos);
  EXPECT_NE(text.find("visible"), std::string::npos);
  f.server.Release();
  const auto parsed = zorvcore::serialization::JSONParse(std::string_view(text));
  ASSERT_TRUE(parsed);
  // 4096 bytes in chunks of 1024 give four entries, of which just the first is complete.
  const HTTPDownloadState state = zorvappsupport::http::ConvertJSONToHTTPDownloadState(*parsed);
  EXPECT_EQ(state.mSize.load(), 4096u);
  ASSERT_EQ(state.mChunks.size(), 4u);
  EXPECT_TRUE(state.mChunks[0].mComplete);
  EXPECT_FALSE(state.mChunks[1].mComplete);
  EXPECT_EQ(state.mTempFile.GetPath(), f.Partial());
  EXPECT_FALSE(state.mStarted.is_not_a_date_time());
  f.ServeAll();
  f.manager->ResumeDownload(replacement, true);
  ASSERT_TRUE(WaitForEnd(replacement));
  EXPECT_TRUE(replacement->Succeeded()) << FailureText(replacement);
  EXPECT_FALSE(f.manager->IsPaused(replacement));
}

// Before a resumed run adds to the partial file, that file and the resource must still be what
// they were. Each case changes one thing between pause and resume, and the earlier output must
// survive.
TEST(DownloadStream, ResumeFailsWhenThePartialFileIsMissingOrTheResourceChanged) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> change;
    std::string failure;
  };
  const Case cases[] = {
      {"partial file missing", [](Fixture& f) { std::filesystem::remove(f.Partial()); },
       "resume failed due to missing partial file"},
      {"partial file short", [](Fixture& f) { std::filesystem::resize_file(f.Partial(), 10); },
       "resume failed due to missing partial file"},
      {"size changed", [](Fixture& f) { f.resource.Set(RandomBytes(5000), "\"v1\""); },
       "resume failed due to size mismatch"},
      {"etag changed", [](Fixture& f) { f.resource.Set(f.resource.Content(), "\"v2\""); },
       "resume failed due to ETag mismatch"},
  };
  for (const Case& c : cases) {
    Fixture f(RandomBytes(4 * 1024), 1);
    f.HoldRange("bytes=1024-2047");
    WriteFile(f.Output().GetPath(), "kept");
    auto stream = f.Start();
    ASSERT_TRUE(f.server.WaitForHeld(1));
    auto replacement = stream->PauseDownload();
    f.ServeAll();
    f.server.Release();
    // Applied after the pause and before the resume. The size case keeps the ETag and the ETag
    // case keeps the content, so each check is reached by its own difference.
    c.change(f);
    f.manager->ResumeDownload(replacement, true);
    ASSERT_TRUE(WaitForEnd(replacement)) << c.name;
    EXPECT_EQ(FailureText(replacement), c.failure) << c.name;
    EXPECT_EQ(ReadFile(f.Output().GetPath()), "kept") << c.name;
  }
}

// The run has no size and no plan yet, so the cancel has only the probe to interrupt.
TEST(DownloadStream, ACancelDuringTheProbeEndsTheRunAsCancelled) {
  Fixture f(RandomBytes(3000));
  f.HoldRange("bytes=0-0");
  auto stream = f.Start();
  ASSERT_TRUE(f.server.WaitForHeld(1));
  stream->CancelDownload();
  // The probe is still held at this point, so the end doesn't depend on the server's answer.
  ASSERT_TRUE(WaitForEnd(stream));
  EXPECT_EQ(FailureText(stream), "cancel");
  f.server.Release();
  EXPECT_TRUE(ChunkRanges(f.server.Requests()).empty());
  EXPECT_FALSE(std::filesystem::exists(f.Output().GetPath()));
}

// With 1-byte chunks, 4294967296 bytes need 2^32 chunks, one more than the 32-bit maximum of
// 4294967295. Cut down to 32 bits, that count would become 0.
TEST(DownloadStream, MoreChunksThanFitIn32BitsFailBeforeAnyPlan) {
  Fixture f(RandomBytes(10), 5, 1);
  f.server.Script("/file", AsItStands(Answer{206, "x", "application/octet-stream",
                                             {{"Content-Range", "bytes 0-0/4294967296"}}}));
  auto stream = f.Start();
  ASSERT_TRUE(WaitForEnd(stream));
  EXPECT_EQ(FailureText(stream), "too many chunks");
  EXPECT_TRUE(stream->GetState().mChunks.empty());
  // The partial file has been created by then, but the check comes before it is stretched to the
  // announced size, which would be 4 GiB.
  EXPECT_EQ(std::filesystem::file_size(f.Partial()), 0u);  // never sized
  EXPECT_TRUE(ChunkRanges(f.server.Requests()).empty());
}

// Reaches the manager's table of paused downloads, to hand a replacement a resume state of the test's making.
struct ManagerWithTable : HTTPDownloadManager {
  ManagerWithTable() : HTTPDownloadManager(1, 1024) {}
  using HTTPDownloadManager::PauseDownload;
};

// A resume state is text and may name any file. A resume must refuse one whose partial file isn't
// the one belonging to its output, and neither write to the named file nor delete it.
TEST(DownloadStream, AResumeStateNamingAnotherPartialFileTouchesNothing) {
  Fixture f(RandomBytes(4 * 1024), 1);
  // The test keeps the derived type for itself, as the fixture's pointer doesn't give access to
  // the added member.
  auto manager = boost::make_shared<ManagerWithTable>();
  f.manager = manager;
  f.HoldRange("bytes=1024-2047");
  auto stream = f.Start();
  ASSERT_TRUE(f.server.WaitForHeld(1));
  auto replacement = stream->PauseDownload();
  ASSERT_TRUE(replacement);
  f.ServeAll();
  f.server.Release();
  const auto foreign = f.folder / "precious.txt";
  WriteFile(foreign, "precious");
  // Stretched with zeros to the resource's size, so the length looks right and the name alone can
  // make the resume fail. This is also why just the first eight bytes are compared later.
  std::filesystem::resize_file(foreign, 4096);
  std::string text = manager->GetResumeState(replacement);
  const std::string partial = f.Partial().string();
  // Swaps the path within the text and leaves the rest of the state as the manager wrote it.
  text.replace(text.find(partial), partial.size(), foreign.string());
  // One byte more than the text, for the terminating zero that the copy includes.
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.c_str(), text.size() + 1);
  // Puts the edited state in place of the one stored by the pause. The deleter must be delete[] on
  // a char pointer, because the buffer was made with new[] and a void pointer has lost its type.
  manager->PauseDownload(replacement, boost::shared_ptr<void>(copy, [](void* p) { delete[] static_cast<char*>(p); }));
  manager->ResumeDownload(replacement, true);
  ASSERT_TRUE(WaitForEnd(replacement));
  EXPECT_EQ(FailureText(replacement), "resume failed due to partial file mismatch");
  // Both streams are let go before the file is checked, so a clean-up that comes with their
  // destruction is covered too.
  replacement.reset();
  stream.reset();
  EXPECT_EQ(std::filesystem::file_size(foreign), 4096u);
  EXPECT_EQ(ReadFile(foreign).substr(0, 8), "precious");
  EXPECT_FALSE(std::filesystem::exists(f.Output().GetPath()));
}

// The null result means that there is no replacement to resume; result and file stay as they were.
TEST(DownloadStream, PausingAFinishedStreamDoesNothing) {
  Fixture f(RandomBytes(100));
  auto stream = f.Start();
  ASSERT_TRUE(WaitForEnd(stream));
  EXPECT_FALSE(stream->PauseDownload());
  EXPECT_TRUE(stream->Succeeded());
  EXPECT_TRUE(std::filesystem::exists(f.Output().GetPath()));
}

// Two checks on one larger download: connections are reused across its 41 requests, and even at a
// high trace level none of the three secrets reaches the traces. Level and capture are set up
// before the fixture, so its whole life is traced.
TEST(DownloadStream, FortyChunksUseFewConnectionsAndTracesHoldNoSecrets) {
  zorvcore::debug::ScTraceLevel level("DownloadManager", 9);
  zorvcore::debug::ScTraceCapture traces;
  Fixture f(RandomBytes(40 * 65536), 5, 65536, {.keepAlive = true});
  f.server.Script("/file", [&f](const RecordedRequest& r) {
    Answer a = f.resource.Serve(r);
    // A secret that comes from the server, next to the two the caller sends in the query and in a
    // header.
    a.headers.push_back({"Set-Cookie", "session=cookie-secret"});
    return a;
  });
  auto stream = f.Start("/file?token=query-secret",
                        {{ImmutableString("Authorization"), ImmutableString("Bearer auth-secret")}}, true);
  ASSERT_TRUE(WaitForEnd(stream));
  EXPECT_TRUE(stream->Succeeded()) << FailureText(stream);
  // Each connection has its own client port, so the number of distinct ports is the number of
  // connections used.
  std::set<int> ports;
  for (const auto& r : f.server.Requests()) ports.insert(r.remotePort);
  // Five chunks in flight need five connections and the probe one; a loaded machine may let the server's 1 s
  // keep-alive lapse on a few. Without reuse every one of the 41 requests would open its own.
  EXPECT_LE(ports.size(), 12u);
  const std::string text = traces.Text("DownloadManager");
  // Shows that the capture reached the last chunk, index 39 of 40. Without it, the checks for
  // secrets would also pass on an empty text.
  EXPECT_NE(text.find("HandleGetRangePayload[39/40]"), std::string::npos);
  for (const char* secret : {"auth-secret", "cookie-secret", "query-secret"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
