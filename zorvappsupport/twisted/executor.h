#pragma once
// Executors of the deferred kit: where a callback entry's function must run. When a walk reaches an entry bound
// to an executor on a thread that is not one of its own, the walk hands the function over and blocks until it
// has run there (at most one day on the core library's time scale), so the chain keeps its order while steps
// hop threads.
//
// Contract: can_execute_here is true exactly on the executor's own threads; execute queues the function to run
// once, later, on one of them, and returns at once (a core executor that was shut down drops it, and the
// waiting walk then ends at its deadline with the failure "missing deferred result"). Both are safe from any
// thread. Owned through the boost::shared_ptr<executor> that create makes.

#include <memory>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <zorvcore/EventLoop.h>
#include <zorvcore/Executors.h>

#include "zorvappsupport/Export.h"

namespace twisted {

class ZORVAPPSUPPORT_API executor {
 public:
  virtual bool can_execute_here() = 0;
  virtual void execute(const boost::function<void()>& f) = 0;
};

// An event loop (the main thread's, or one a host pumps itself): functions run when its owner pumps it.
class ZORVAPPSUPPORT_API eventloop_executor : public executor {
 public:
  explicit eventloop_executor(const std::shared_ptr<zorvcore::threads::EventLoop>& loop) : mLoop(loop) {}
  static boost::shared_ptr<executor> create(const std::shared_ptr<zorvcore::threads::EventLoop>& loop);

  bool can_execute_here() override;
  void execute(const boost::function<void()>& f) override;
  virtual ~eventloop_executor();

 private:
  std::shared_ptr<zorvcore::threads::EventLoop> mLoop;
};

// A threaded executor of the core library: functions run on its one thread.
class ZORVAPPSUPPORT_API threaded_executor : public executor {
 public:
  explicit threaded_executor(const std::shared_ptr<zorvcore::threads::AsyncThreadedExecutor>& threaded)
      : mExecutor(threaded) {}
  static boost::shared_ptr<executor> create(
      const std::shared_ptr<zorvcore::threads::AsyncThreadedExecutor>& threaded);

  bool can_execute_here() override;
  void execute(const boost::function<void()>& f) override;
  virtual ~threaded_executor();

 private:
  std::shared_ptr<zorvcore::threads::AsyncThreadedExecutor> mExecutor;
};

}  // namespace twisted
