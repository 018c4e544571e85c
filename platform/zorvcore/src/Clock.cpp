#include <zorvcore/Clock.h>

#include <atomic>
#include <mutex>

namespace zorvcore::utility {
namespace {

class SystemClock : public IClock {
 public:
  SystemTicks SystemTime() const override {
    return std::chrono::duration_cast<SystemTicksDuration>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  std::chrono::nanoseconds SteadyTime() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
  }
};

std::mutex sClockMutex;
std::shared_ptr<IClock> sReplacement;  // empty while the real clock is in use
std::atomic<bool> sReplaced{false};    // lets readings of the real clock skip the lock

std::shared_ptr<IClock> CurrentClock() {
  if (!sReplaced.load(std::memory_order_acquire)) return RealClock();
  std::lock_guard lock(sClockMutex);
  return sReplacement ? sReplacement : RealClock();
}

}  // namespace

// Never destroyed: pool threads still read the clock while the process's static objects are destroyed.
const std::shared_ptr<IClock>& RealClock() {
  static const std::shared_ptr<IClock>* const sReal = new std::shared_ptr<IClock>(std::make_shared<SystemClock>());
  return *sReal;
}

SystemTicks GetSystemTimeTicks() {
  if (!sReplaced.load(std::memory_order_acquire)) return RealClock()->SystemTime();
  return CurrentClock()->SystemTime();
}

SystemTimePoint GetSystemTimePoint() { return TicksToTimePoint(GetSystemTimeTicks()); }

std::chrono::nanoseconds GetSteadyTime() {
  if (!sReplaced.load(std::memory_order_acquire)) return RealClock()->SteadyTime();
  return CurrentClock()->SteadyTime();
}

std::shared_ptr<IClock> SetClock(std::shared_ptr<IClock> clock) {
  std::lock_guard lock(sClockMutex);
  std::shared_ptr<IClock> previous = std::move(sReplacement);
  sReplacement = std::move(clock);
  sReplaced.store(sReplacement != nullptr, std::memory_order_release);
  return previous;
}

}  // namespace zorvcore::utility
