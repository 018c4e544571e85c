#pragma once
// Named threads. Every thread the platform starts carries a name: the full text is kept for
// GetCurrentThreadName, and its first 15 bytes go to the operating system (debuggers, /proc, crash reports).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace zorvcore::threads {

enum class ThreadPriority { kLowest = 0, kLow = 1, kNormal = 2, kHigh = 3, kHighest = 4 };

void SetCurrentThreadName(const std::string& name);
// The name given to the calling thread, or the operating system's name for a thread the platform did not name.
std::string GetCurrentThreadName();
// GetCurrentThreadName into `buffer` (cut to size - 1 bytes, always terminated) without allocating or locking,
// for signal handlers, also on a thread that was never named; returns the length written.
std::size_t CopyCurrentThreadName(char* buffer, std::size_t size);
// The operating system's id of the calling thread (the one debuggers and traces show); cheap after the first call.
std::uint32_t GetCurrentThreadID();

// A thread started by CreateNamedThread. Join waits for its function to return; the destructor joins too
// (a thread is never left running detached). Joining from the thread itself is refused (returns false).
class NamedThreadInstance {
 public:
  NamedThreadInstance(const std::string& name, std::function<void()> function, ThreadPriority priority);
  ~NamedThreadInstance();
  NamedThreadInstance(const NamedThreadInstance&) = delete;
  NamedThreadInstance& operator=(const NamedThreadInstance&) = delete;

  bool Join();
  bool IsCurrentThread() const;
  std::thread::id GetID() const { return mThread.get_id(); }
  const std::string& GetName() const { return mName; }

 private:
  std::string mName;
  std::thread mThread;
};

// Starts `function` on a new thread named `name`. The priority is applied as far as the process may (raising
// a thread's priority needs a privilege the process usually lacks; the thread then runs at normal priority).
std::unique_ptr<NamedThreadInstance> CreateNamedThread(const std::string& name, std::function<void()> function,
                                                       ThreadPriority priority = ThreadPriority::kNormal);

}  // namespace zorvcore::threads
