/*
 * Posts tasks to an executor that may be null, and runs tasks for the executors.
 */
#include <zorvcore/Executor.h>

#include <exception>

#include <zorvcore/Assert.h>

namespace zorvcore::threads {

bool CallAsync(const AsyncExecutorRef& executor, Task task, std::chrono::milliseconds delay) {
  return executor && executor->CallAsync(std::move(task), delay);
}

// Exceptions end here as assertion failures; one leaving this noexcept function would terminate
// the process.
void RunTask(Task& task) noexcept {
  try {
    task();
  } catch (const std::exception& e) {
    ZORV_ASSERT_MSG(false, "An asynchronous task threw: " << e.what());
  } catch (...) {
    ZORV_ASSERT_MSG(false, "An asynchronous task threw an unknown exception");
  }
}

}  // namespace zorvcore::threads
