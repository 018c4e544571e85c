/*
 * Adapts two kinds of core executor to one interface by forwarding both calls to the shared core
 * object; when that pointer is empty, can_execute_here answers false and execute drops the
 * function.
 */
#include "zorvappsupport/twisted/executor.h"

#include <functional>

#include <boost/make_shared.hpp>

namespace twisted {

boost::shared_ptr<executor> eventloop_executor::create(const std::shared_ptr<zorvcore::threads::EventLoop>& loop) {
  return boost::make_shared<eventloop_executor>(loop);
}

bool eventloop_executor::can_execute_here() { return mLoop && mLoop->RunsTasksOnCurrentThread(); }

void eventloop_executor::execute(const boost::function<void()>& f) {
  // The std::function wraps its own copy of f. An empty f still gives a non-empty wrapper, which
  // throws boost::bad_function_call only when it runs.
  if (mLoop) mLoop->CallAsync(std::function<void()>(f));
}

eventloop_executor::~eventloop_executor() = default;

boost::shared_ptr<executor> threaded_executor::create(
    const std::shared_ptr<zorvcore::threads::AsyncThreadedExecutor>& threaded) {
  return boost::make_shared<threaded_executor>(threaded);
}

bool threaded_executor::can_execute_here() { return mExecutor && mExecutor->RunsTasksOnCurrentThread(); }

void threaded_executor::execute(const boost::function<void()>& f) {
  if (mExecutor) mExecutor->CallAsync(std::function<void()>(f));
}

threaded_executor::~threaded_executor() = default;

}  // namespace twisted
