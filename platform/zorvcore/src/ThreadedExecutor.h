#pragma once
// An executor with one named thread of its own that runs an event loop until Shutdown.

#include <memory>
#include <string>

#include <zorvcore/EventLoop.h>
#include <zorvcore/Executors.h>
#include <zorvcore/ThreadName.h>

namespace zorvcore::threads {

class ThreadedExecutor final : public AsyncThreadedExecutor {
 public:
  ThreadedExecutor(const std::string& name, ThreadPriority priority);
  ~ThreadedExecutor() override;

  bool CallAsync(Task task, std::chrono::milliseconds delay = {}) override;
  bool RunsTasksOnCurrentThread() const override;
  void Shutdown() override;
  bool IsShutDown() const override;

 private:
  const std::shared_ptr<EventLoop> mLoop;
  std::unique_ptr<NamedThreadInstance> mThread;
};

}  // namespace zorvcore::threads
