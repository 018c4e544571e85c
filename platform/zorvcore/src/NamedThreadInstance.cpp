/*
 * Runs a function on a thread of its own that first sets its name and priority. The thread's
 * lambda holds copies and never touches the object, so the thread can outlast it. Join and the
 * destructor both allow for being called on that very thread.
 */
#include <zorvcore/ThreadName.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <zorvcore/Executor.h>

namespace zorvcore::threads {
namespace {
int NiceValue(ThreadPriority priority) {
  switch (priority) {
    case ThreadPriority::kLowest: return 19;
    case ThreadPriority::kLow: return 10;
    case ThreadPriority::kNormal: return 0;
    case ThreadPriority::kHigh: return -5;
    case ThreadPriority::kHighest: return -10;
  }
  return 0;
}

void ApplyPriority(ThreadPriority priority) {
  // The thread keeps the nice value it started with.
  if (priority == ThreadPriority::kNormal) return;
  // On Linux the nice value belongs to a thread, so the thread id limits the change to this one.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  // Failure (no privilege to raise the priority) leaves the thread at normal priority.
  (void)::setpriority(PRIO_PROCESS, tid, NiceValue(priority));
}
}  // namespace

NamedThreadInstance::NamedThreadInstance(const std::string& name, std::function<void()> function,
                                         ThreadPriority priority)
    : mName(name), mThread([name, priority, function = std::move(function)]() mutable {
        SetCurrentThreadName(name);
        ApplyPriority(priority);
        Task task = std::move(function);
        RunTask(task);
      }) {}

NamedThreadInstance::~NamedThreadInstance() {
  if (!Join() && mThread.joinable()) mThread.detach();  // destroyed by its own thread: it ends by itself
}

bool NamedThreadInstance::Join() {
  // False when already joined, or on the thread itself, which cannot wait for its own end.
  if (!mThread.joinable() || IsCurrentThread()) return false;
  mThread.join();
  return true;
}

bool NamedThreadInstance::IsCurrentThread() const { return mThread.get_id() == std::this_thread::get_id(); }

std::unique_ptr<NamedThreadInstance> CreateNamedThread(const std::string& name, std::function<void()> function,
                                                       ThreadPriority priority) {
  return std::make_unique<NamedThreadInstance>(name, std::move(function), priority);
}

}  // namespace zorvcore::threads
