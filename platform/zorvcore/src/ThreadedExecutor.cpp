#include "ThreadedExecutor.h"

namespace zorvcore::threads {

ThreadedExecutor::ThreadedExecutor(const std::string& name, ThreadPriority priority)
    : mLoop(std::make_shared<EventLoop>()) {
  // The loop belongs to the new thread before anything can be posted, so only that thread ever pumps it.
  mThread = CreateNamedThread(name, [loop = mLoop] { loop->Run(); }, priority);
  mLoop->SetOwner(mThread->GetID());
}

ThreadedExecutor::~ThreadedExecutor() { Shutdown(); }

bool ThreadedExecutor::CallAsync(Task task, std::chrono::milliseconds delay) {
  return mLoop->CallAsync(std::move(task), delay);
}

bool ThreadedExecutor::RunsTasksOnCurrentThread() const { return mLoop->RunsTasksOnCurrentThread(); }

void ThreadedExecutor::Shutdown() {
  mLoop->Shutdown();
  mThread->Join();  // refused (and left to end by itself) when the executor's own thread shuts it down
}

bool ThreadedExecutor::IsShutDown() const { return mLoop->IsShutDown(); }

}  // namespace zorvcore::threads
