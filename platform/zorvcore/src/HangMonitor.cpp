/*
 * Watches the main thread from a background thread and leaves trail entries when it stops
 * answering. Watch posts a numbered ping to the main queue and waits up to the threshold for it to
 * run; a missed ping opens a hang, which ends when the ping runs or the monitor stops. The start
 * of the current hang is kept in an atomic, so LongestCurrentHang can read it without a lock.
 * Start and stop go through gMonitorMutex, while the monitor's own mutex guards its counters,
 * threshold and stop flag.
 */
#include <zorvcore/HangMonitor.h>

#include <zorvcore/MainThread.h>
#include <zorvcore/ThreadName.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zorvcore::debug {
namespace {

using Clock = std::chrono::steady_clock;

// The watchdog's state. Pings hold it shared, so a ping that runs after the monitor stopped stays harmless.
struct Monitor {
  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;
  std::chrono::milliseconds threshold{kDefaultHangThreshold};
  std::uint64_t pingsSent = 0;
  std::uint64_t pingsRun = 0;
  std::thread thread;
};

std::mutex gMonitorMutex;  // starts and stops
std::shared_ptr<Monitor> gMonitor;
// Steady-clock milliseconds at which the hang under way began; 0 when none is.
std::atomic<std::int64_t> gHangBeganAt{0};

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

void LeaveHangEntry(const char* timeline, std::uint64_t durationMs) {
  utility::Dictionary data;
  data.Set(trovel::kCheckpointLevel, trovel::kCheckpointLevel_Warning);
  data.Set(trovel::kCheckpointName, std::string("main-thread-hang-") + timeline);
  data.Set(trovel::kCheckpointCategory, kHangThreadCategory);
  data.Set(kDebugThreadID, static_cast<std::int64_t>(threads::GetCurrentMainThreadID()));
  data.Set(kHangTimeline, timeline);
  // The begin entry passes 0, as the length is not known yet, and so carries no duration.
  if (durationMs != 0) data.Set(kHangDuration, static_cast<std::int64_t>(durationMs));
  trovel::LeaveTrail(std::move(data));
}

void Watch(const std::shared_ptr<Monitor>& monitor) {
  threads::SetCurrentThreadName("zorvcore.hangmonitor");
  std::unique_lock<std::mutex> lock(monitor->mutex);
  while (!monitor->stop) {
    const std::uint64_t ping = ++monitor->pingsSent;
    const auto sentAt = Clock::now();
    // The ping takes this same mutex on the main thread, so the lock is dropped while posting.
    lock.unlock();
    const bool queued = threads::AsyncCallFromMainThread([monitor, ping] {
      std::lock_guard<std::mutex> pingLock(monitor->mutex);
      monitor->pingsRun = std::max(monitor->pingsRun, ping);
      monitor->changed.notify_all();
    });
    lock.lock();
    if (!queued) break;  // the main queue has shut down
    // Stopping also counts as an answer; otherwise StopHangMonitor would be stuck in its join for
    // as long as the main thread hangs.
    const auto answered = [&] { return monitor->stop || monitor->pingsRun >= ping; };
    if (!monitor->changed.wait_for(lock, monitor->threshold, answered)) {
      const auto began = std::chrono::duration_cast<std::chrono::milliseconds>(sentAt.time_since_epoch()).count();
      // Counted from the sending of the ping, not from the missed threshold. At least 1, because 0
      // stands for no hang.
      gHangBeganAt.store(std::max<std::int64_t>(began, 1));
      lock.unlock();
      LeaveHangEntry(kHangBegin, 0);
      lock.lock();
      // No time limit here: one hang gives one begin and one end entry, however long it lasts.
      monitor->changed.wait(lock, answered);
      const auto length = static_cast<std::uint64_t>(NowMs() - gHangBeganAt.exchange(0));
      lock.unlock();
      LeaveHangEntry(kHangEnd, std::max<std::uint64_t>(length, 1));
      lock.lock();
    }
    // The next ping after a quarter of the threshold.
    monitor->changed.wait_for(lock, monitor->threshold / 4, [&] { return monitor->stop; });
  }
}

}  // namespace

void StartHangMonitor(std::chrono::milliseconds threshold) {
  std::lock_guard<std::mutex> lock(gMonitorMutex);
  // Already running: just the threshold changes, and waits that begin later use it.
  if (gMonitor) {
    std::lock_guard<std::mutex> monitorLock(gMonitor->mutex);
    gMonitor->threshold = threshold;
    return;
  }
  auto monitor = std::make_shared<Monitor>();
  monitor->threshold = threshold;
  monitor->thread = std::thread([monitor] { Watch(monitor); });
  gMonitor = std::move(monitor);
}

void StopHangMonitor() {
  std::shared_ptr<Monitor> monitor;
  {
    std::lock_guard<std::mutex> lock(gMonitorMutex);
    // Taken out under the lock but joined after it, so the other functions that need gMonitorMutex
    // are not held up while the thread winds down.
    monitor = std::move(gMonitor);
  }
  if (!monitor) return;
  {
    std::lock_guard<std::mutex> lock(monitor->mutex);
    monitor->stop = true;
    monitor->changed.notify_all();
  }
  if (monitor->thread.joinable()) monitor->thread.join();
  gHangBeganAt.store(0);
}

bool IsHangMonitorRunning() {
  std::lock_guard<std::mutex> lock(gMonitorMutex);
  return gMonitor != nullptr;
}

// Milliseconds the hang under way has lasted so far, at least 1; 0 means there is none.
std::uint64_t LongestCurrentHang() {
  const std::int64_t began = gHangBeganAt.load();
  if (began == 0) return 0;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(NowMs() - began, 1));
}

}  // namespace zorvcore::debug
