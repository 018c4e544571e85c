#pragma once
// LazySingleton<T, kEnd>: one T per process, made on first use and released when the application reaches
// the app state kEnd (after that state's listeners). Get is thread-safe; once kEnd was reached it answers
// null and makes nothing. Callers hold the instance through the shared pointer, so an instance still in use
// when kEnd comes is destroyed when its last user lets go. A library that uses one must stay loaded until kEnd
// has been announced (hosts announce the end states before they unload their libraries).

#include <memory>
#include <mutex>

#include <zorvcore/AppState.h>

namespace zorvcore::utility {

template <typename T, appstatemanager::AppState kEnd = appstatemanager::kWillTerminateInitializers>
class LazySingleton {
 public:
  static std::shared_ptr<T> Get() {
    auto& storage = Storage();
    {
      std::lock_guard<std::mutex> lock(storage.mutex);
      if (storage.instance || storage.ended) return storage.instance;
      if (appstatemanager::HasReachedAppStateAlready(kEnd)) return nullptr;
      storage.instance = std::make_shared<T>();
    }
    detail::DestroyOnAppState(kEnd, [] {
      std::shared_ptr<T> released;  // destroyed after the lock
      auto& ending = Storage();
      std::lock_guard<std::mutex> lock(ending.mutex);
      released = std::move(ending.instance);
      ending.ended = true;
    });
    std::lock_guard<std::mutex> lock(storage.mutex);
    return storage.instance;
  }

 private:
  struct State {
    std::mutex mutex;
    std::shared_ptr<T> instance;
    bool ended = false;
  };
  static State& Storage() {
    static State sState;
    return sState;
  }
};

}  // namespace zorvcore::utility
