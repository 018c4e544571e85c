// Pause, resume, cancel, cancel-all and flush of one manager's downloads from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "../downloads/DownloadTestSupport.h"
#include "zorvappsupport/twisted/defer_semaphore.h"

namespace {

using namespace downloadtest;
using zorvcore::ImmutableString;
using zorvcore::filesupport::File;

// Ends the process with a message when the test has not finished in time: a hang fails instead of waiting.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : mThread([this, limit] {
          std::unique_lock<std::mutex> lock(mMutex);
          if (!mChanged.wait_for(lock, limit, [this] { return mDone; })) {
            std::fprintf(stderr, "watchdog: the test hung\n");
            std::_Exit(3);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> guard(mMutex);
      mDone = true;
    }
    mChanged.notify_all();
    mThread.join();
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  bool mDone = false;
  std::thread mThread;
};

TEST(DownloadThreads, PauseResumeCancelAndFlushFromSeveralThreads) {
  Watchdog watchdog(std::chrono::seconds(120));
  Resource resource(RandomBytes(16 * 512));
  zorvtest::LocalServer server;
  server.Script("/file", [&](const RecordedRequest& r) {
    Answer a = resource.Serve(r);
    a.delay = std::chrono::milliseconds(2);
    return a;
  });
  auto manager = boost::make_shared<HTTPDownloadManager>(4, 512);
  const auto folder = Folder("threads");

  constexpr int kStreams = 12;
  std::mutex mutex;
  std::map<int, int> ends;  // per download: how often its listener heard the end
  std::vector<boost::shared_ptr<HTTPDownloadStream>> live;  // the current stream of each download
  for (int i = 0; i < kStreams; ++i) {
    auto stream = manager->NewDownload(ImmutableString(server.URL("/file")),
                                       File(folder / ("out" + std::to_string(i))), {}, false, true);
    stream->GetDownloadCompleteSignal().Connect(
        [&, i](const boost::shared_ptr<HTTPDownloadManager>&, const boost::shared_ptr<HTTPDownloadStream>&) {
          std::lock_guard<std::mutex> guard(mutex);
          ++ends[i];
        });
    live.push_back(stream);
  }
  for (auto& s : live) s->StartDownload();

  std::atomic<bool> stop{false};
  // One thread pauses and resumes (the manager's pause and resume belong to one thread).
  std::thread pauser([&] {
    std::mt19937 random(1);
    while (!stop) {
      const int i = static_cast<int>(random() % kStreams);
      boost::shared_ptr<HTTPDownloadStream> stream;
      {
        std::lock_guard<std::mutex> guard(mutex);
        stream = live[i];
      }
      if (auto replacement = stream->PauseDownload()) {
        {
          std::lock_guard<std::mutex> guard(mutex);
          live[i] = replacement;
        }
        manager->ResumeDownload(replacement, true);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::thread canceller([&] {
    std::mt19937 random(2);
    while (!stop) {
      boost::shared_ptr<HTTPDownloadStream> stream;
      {
        std::lock_guard<std::mutex> guard(mutex);
        stream = live[random() % kStreams];
      }
      stream->CancelDownload();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  std::thread cancelAll([&] {
    while (!stop) {
      manager->CancelAllDownloads();
      std::this_thread::sleep_for(std::chrono::milliseconds(7));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop = true;
  pauser.join();
  canceller.join();
  cancelAll.join();
  manager->FlushAllDownloads();
  EXPECT_TRUE(manager->GetDownloads().empty());

  std::lock_guard<std::mutex> guard(mutex);
  for (int i = 0; i < kStreams; ++i) {
    EXPECT_TRUE(live[i]->IsDone()) << i;
    EXPECT_EQ(ends[i], 1) << i;
    if (live[i]->Succeeded()) {
      EXPECT_EQ(Digest(ReadFile(folder / ("out" + std::to_string(i)))), Digest(resource.Content())) << i;
    }
  }
}

TEST(DownloadThreads, ManyStreamsShareTheLimitAndAllFinishIntact) {
  Watchdog watchdog(std::chrono::seconds(120));
  Resource resource(RandomBytes(32 * 1024 + 17));
  zorvtest::LocalServer server;
  server.Script("/file", [&](const RecordedRequest& r) { return resource.Serve(r); });
  auto manager = boost::make_shared<HTTPDownloadManager>(5, 1024);
  const auto folder = Folder("many");
  std::vector<boost::shared_ptr<HTTPDownloadStream>> streams(8);
  std::vector<std::thread> starters;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    starters.emplace_back([&, i] {
      streams[i] = manager->NewDownload(ImmutableString(server.URL("/file")),
                                        File(folder / ("f" + std::to_string(i))), {}, true, false);
    });
  }
  for (auto& t : starters) t.join();
  for (std::size_t i = 0; i < streams.size(); ++i) {
    ASSERT_TRUE(WaitForEnd(streams[i])) << i;
    EXPECT_TRUE(streams[i]->Succeeded()) << i;
    EXPECT_EQ(Digest(ReadFile(folder / ("f" + std::to_string(i)))), Digest(resource.Content())) << i;
  }
}

// A stream started on one thread and cancelled on another at the same moment ends once, whichever comes first.
// Every request is refused, so each run ends on the thread that starts or cancels it.
TEST(DownloadThreads, AStartAndACancelAtOnceEndTheDownloadOnce) {
  Watchdog watchdog(std::chrono::seconds(120));
  auto manager = boost::make_shared<HTTPDownloadManager>(1, 1024);
  manager->OverrideRequestProcessor(std::make_shared<CountingProcessor>(true));
  const auto folder = Folder("start-cancel");
  for (int round = 0; round < 500; ++round) {
    auto stream = manager->NewDownload(ImmutableString("http://127.0.0.1:9/never"), File(folder / "out"), {}, false,
                                       false);
    std::atomic<int> ends{0};
    stream->GetDownloadCompleteSignal().Connect(
        [&](const boost::shared_ptr<HTTPDownloadManager>&, const boost::shared_ptr<HTTPDownloadStream>&) { ++ends; });
    std::atomic<int> ready{0};
    const auto together = [&ready] {
      ++ready;
      while (ready.load() < 2) {
      }
    };
    std::thread starter([&] {
      together();
      stream->StartDownload();
    });
    std::thread canceller([&] {
      together();
      stream->CancelDownload();
    });
    starter.join();
    canceller.join();
    ASSERT_TRUE(stream->IsDone()) << round;
    ASSERT_EQ(ends.load(), 1) << round;
    ASSERT_TRUE(manager->GetDownloads().empty()) << round;
    ASSERT_FALSE(stream->Succeeded()) << round;
    ASSERT_EQ(stream->GetProgressItem()->GetProgressState(), zorvappsupport::utility::ProgressState::kFailed) << round;
  }
}

}  // namespace

namespace {

// A waiting acquisition cancelled on one thread while another thread's release serves it gives its token
// back: the semaphore never loses one.
TEST(DownloadThreads, ASemaphoreKeepsItsTokensWhenCancelRacesRelease) {
  Watchdog watchdog(std::chrono::seconds(120));
  auto semaphore = boost::make_shared<twisted::DeferredSemaphore>(1);
  for (int round = 0; round < 2000; ++round) {
    twisted::defer_ptr held = semaphore->acquire();
    twisted::defer_ptr waiting = semaphore->acquire();
    std::thread releaser([&] { semaphore->release(); });
    waiting->cancel();
    releaser.join();
    // Whoever won, the waiting acquisition either holds the token (then gives it back) or never got it.
    if (!waiting->failed()) semaphore->release();
    ASSERT_EQ(semaphore->get_tokens(), 1) << round;
    ASSERT_EQ(semaphore->get_waiting_count(), 0u) << round;
  }
}

}  // namespace
