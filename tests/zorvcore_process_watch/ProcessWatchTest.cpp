// What the session records need of the platform: the running processes of one program by the executable's
// whole file name, the main-thread hang monitor, and initializer notifications for every name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zorvcore/HangMonitor.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/ProcessInfo.h>
#include <zorvcore/ThreadName.h>
#include <zorvcore/Trail.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "WaitUntil.h"

namespace {

// Checks three platform services inside a real process: looking up process ids by executable name,
// the hang monitor, and initializer notifications. The lookup test forks a second process of this
// program and looks for it before and after its end. The hang test makes its own thread the main
// thread, then pumps and blocks it in turn while HangEntries collects what the monitor sends to
// the trail. The notification test counts callbacks by pattern and by name, with the initializers
// reset before and after.
bool Contains(const std::vector<std::uint32_t>& ids, pid_t id) {
  return std::find(ids.begin(), ids.end(), static_cast<std::uint32_t>(id)) != ids.end();
}

TEST(ProcessIDsForName, FindsThisProgramByItsWholeFileName) {
  const std::string name = zorvcore::UTF8ToStd8String(zorvcore::utility::GetCurrentProcessName());
  // On Linux this link points to the running executable, so its file name is the answer to expect.
  EXPECT_EQ(name, std::filesystem::read_symlink("/proc/self/exe").filename().string());
  ASSERT_GT(name.size(), 15u) << "the kernel's command name would be cut: the test needs a longer name";
  EXPECT_TRUE(Contains(zorvcore::threads::GetProcessIDsForName(name), ::getpid()));
  // The kernel's 15-byte command name is not the program's name.
  EXPECT_FALSE(Contains(zorvcore::threads::GetProcessIDsForName(name.substr(0, 15)), ::getpid()));
  // An empty name matches no process, rather than every one.
  EXPECT_TRUE(zorvcore::threads::GetProcessIDsForName("").empty());
  EXPECT_FALSE(Contains(zorvcore::threads::GetProcessIDsForName("sh"), ::getpid()));

  // A second process of the program is found while it runs and not once it has ended.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child only sleeps until it is killed. It must not return into the test, or the remaining
  // tests would run in both processes; _exit also skips the exit handlers and buffered output it
  // has copied from the parent.
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  // A forked child runs the same executable from the start, so no wait is needed before looking
  // for it.
  const auto ids = zorvcore::threads::GetProcessIDsForName(name);
  EXPECT_TRUE(Contains(ids, child));
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // waitpid has collected the child by now, so it is not even left as a zombie under its id.
  EXPECT_FALSE(Contains(zorvcore::threads::GetProcessIDsForName(name), child));
}

// A missing key gives the same empty string as an empty value, so an entry without a category
// simply fails the comparison in HangEntries.
std::string Text(const zorvcore::utility::Dictionary& data, std::string_view key) {
  const auto value = data.Get(key);
  return value ? zorvcore::UTF8ToStd8String(value->AsUTF8String()) : std::string();
}

// The hang entries the trail receives, in order.
class HangEntries {
 public:
  // Connects a receiver that skips entries of other categories and files the timeline mark and the
  // thread id of each hang entry at the same index in the two vectors.
  HangEntries()
      : mConnection(zorvcore::debug::trovel::ReceiverWithFunctionOnExecutor(
            [this](const zorvcore::debug::trovel::TrailBatch& batch) {
              // Held for the whole batch, so the getters see either none of it or all of it.
              std::lock_guard<std::mutex> lock(mMutex);
              for (const auto& entry : batch) {
                if (Text(entry.mData, zorvcore::debug::trovel::kCheckpointCategory) !=
                    zorvcore::debug::kHangThreadCategory) {
                  continue;
                }
                mTimeline.push_back(Text(entry.mData, zorvcore::debug::kHangTimeline));
                const auto thread = entry.mData.Get(zorvcore::debug::kDebugThreadID);
                // A missing or non-integer thread id is stored as -1. This keeps both vectors the
                // same length and makes the test's comparison of ids fail instead of passing over
                // the entry.
                mThreads.push_back(thread ? thread->GetInt64().value_or(-1) : -1);
              }
            })) {}
  std::vector<std::string> Timeline() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mTimeline;
  }
  std::vector<std::int64_t> Threads() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mThreads;
  }

 private:
  mutable std::mutex mMutex;
  std::vector<std::string> mTimeline;
  std::vector<std::int64_t> mThreads;
  // Declared last, so it is built after the mutex and vectors that its receiver uses and is
  // destroyed before them.
  zorvcore::debug::trovel::ScTrailConnection mConnection;
};

TEST(HangMonitor, AMainThreadThatStopsPumpingHangsUntilItPumpsAgain) {
  zorvcore::threads::RegisterMainThread();
  EXPECT_EQ(zorvcore::threads::GetCurrentMainThreadID(), zorvcore::threads::GetCurrentThreadID());
  EXPECT_EQ(zorvcore::debug::LongestCurrentHang(), 0u);  // not running
  // Connected before the monitor starts, so the first begin entry cannot be missed.
  HangEntries entries;
  zorvcore::debug::StartHangMonitor(std::chrono::milliseconds(100));
  EXPECT_TRUE(zorvcore::debug::IsHangMonitorRunning());
  // Pumping: pings are answered, no hang.
  zorvcore::threads::PumpMainThreadFor(std::chrono::milliseconds(400));
  EXPECT_EQ(zorvcore::debug::LongestCurrentHang(), 0u);
  EXPECT_TRUE(entries.Timeline().empty());

  // Not pumping: another thread sees the hang grow.
  std::atomic<std::uint64_t> seen{0};
  // Watches from a second thread because this one has to stay blocked in join.
  std::thread watcher([&] {
    zorvtest::WaitUntil([&] { return zorvcore::debug::LongestCurrentHang() >= 50; });
    // Read again after the wait. The main thread is still blocked, so the hang can only have grown
    // since it reached 50.
    seen.store(zorvcore::debug::LongestCurrentHang());
  });
  watcher.join();  // the main thread blocks here, without pumping
  EXPECT_GE(seen.load(), 50u);
  // Pumping again ends it.
  EXPECT_TRUE(zorvtest::WaitUntil([] { return zorvcore::debug::LongestCurrentHang() == 0; },
                                  zorvtest::Pump::kMainThread));
  // Entries come by way of an executor and may lag behind LongestCurrentHang, hence a second wait.
  // It pumps too, since a plain wait could start another hang and spoil the count of two below.
  EXPECT_TRUE(zorvtest::WaitUntil([&] { return entries.Timeline().size() >= 2; }, zorvtest::Pump::kMainThread));
  zorvcore::debug::StopHangMonitor();
  EXPECT_FALSE(zorvcore::debug::IsHangMonitorRunning());
  const auto timeline = entries.Timeline();
  ASSERT_EQ(timeline.size(), 2u);
  EXPECT_EQ(timeline[0], zorvcore::debug::kHangBegin);
  EXPECT_EQ(timeline[1], zorvcore::debug::kHangEnd);
  for (const auto id : entries.Threads()) EXPECT_EQ(id, zorvcore::threads::GetCurrentThreadID());
}

TEST(InitializerNotifications, EveryNameMatchesTheCatchAllWithoutRecursion) {
  namespace config = zorvcore::config;
  // Done before the callbacks are registered, so earlier initializers do not add to the counts.
  config::RunInitializers();
  config::ResetInitializersForTesting();
  // 200010 characters: 10 of prefix and 200000 times n. A matcher that recursed for each character
  // could run out of stack on it.
  const std::string longName = "test.long." + std::string(200000, 'n');
  std::atomic<int> catchAll{0};
  std::atomic<int> catchAllLong{0};
  std::atomic<int> prefixed{0};
  std::atomic<int> prefixedLong{0};
  const auto all = config::RegisterNotificationForRegex(".*", [&](const std::string& name, config::EInitializerStatusFlags) {
    // Sorts each call by name, so the long name can be told from the others for either pattern.
    ++(name == longName ? catchAllLong : catchAll);
  });
  const auto some = config::RegisterNotificationForRegex("test\\..*", [&](const std::string& name, config::EInitializerStatusFlags) {
    ++(name == longName ? prefixedLong : prefixed);
  });
  {
    const config::InitializerRegistrar shortOne("test.short", 4, {}, {}, {});
    const config::InitializerRegistrar longOne(longName.c_str(), 4, {}, {}, {});
    config::RunInitializers();
  }
  // The callbacks refer to counters on this test's stack, so they are withdrawn before it returns.
  config::UnregisterNotification(all);
  config::UnregisterNotification(some);
  config::ResetInitializersForTesting();
  // How many notices a name gets is left open; it only matters whether the name got through.
  EXPECT_GT(catchAllLong.load(), 0);
  EXPECT_GT(catchAll.load(), 0);
  EXPECT_GT(prefixed.load(), 0);
  EXPECT_EQ(prefixedLong.load(), 0);  // past the bound: other patterns do not see the name
}

}  // namespace
