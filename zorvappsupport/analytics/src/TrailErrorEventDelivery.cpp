#include "zorvappsupport/analytics/src/TrailErrorEventDelivery.h"

#include <zorvcore/ThreadName.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

namespace zorvappsupport::analytics {
namespace {

namespace trovel = zorvcore::debug::trovel;

constexpr std::uint64_t kStillOpen = std::numeric_limits<std::uint64_t>::max();

// The entries of one thread with sequence numbers from `first` to `last` were left inside a scope.
struct Window {
  std::uint64_t id;
  std::uint32_t thread;
  std::uint64_t first;
  std::uint64_t last;
};

struct Windows {
  std::mutex mutex;
  std::uint64_t lastID = 0;
  std::vector<Window> list;  // open ones and closed ones not passed by the logger yet
};

// Never destroyed: error events may be delivered as the process ends.
Windows& TheWindows() {
  static Windows* const sWindows = new Windows();
  return *sWindows;
}

}  // namespace

TrailErrorEventDelivery::TrailErrorEventDelivery(bool errorEvent) {
  if (!errorEvent) return;
  Windows& windows = TheWindows();
  const std::uint64_t first = trovel::GetTrailChannel().LastSequence() + 1;
  std::lock_guard<std::mutex> lock(windows.mutex);
  mWindow = ++windows.lastID;
  windows.list.push_back({mWindow, zorvcore::threads::GetCurrentThreadID(), first, kStillOpen});
}

TrailErrorEventDelivery::~TrailErrorEventDelivery() {
  if (mWindow == 0) return;
  Windows& windows = TheWindows();
  const std::uint64_t last = trovel::GetTrailChannel().LastSequence();
  std::lock_guard<std::mutex> lock(windows.mutex);
  const auto window =
      std::find_if(windows.list.begin(), windows.list.end(), [this](const Window& w) { return w.id == mWindow; });
  if (window == windows.list.end()) return;
  if (last < window->first) {
    windows.list.erase(window);  // nothing was left inside
  } else {
    window->last = last;
  }
}

bool TrailErrorEventDelivery::IsEcho(const trovel::TrailEntry& entry) {
  Windows& windows = TheWindows();
  std::lock_guard<std::mutex> lock(windows.mutex);
  std::erase_if(windows.list, [&](const Window& w) { return w.last < entry.mSequence; });
  return std::any_of(windows.list.begin(), windows.list.end(), [&](const Window& w) {
    return w.thread == entry.mThreadID && w.first <= entry.mSequence && entry.mSequence <= w.last;
  });
}

}  // namespace zorvappsupport::analytics
