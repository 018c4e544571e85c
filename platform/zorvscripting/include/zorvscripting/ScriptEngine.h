#pragma once
// ScriptEngine: a JavaScript engine (Duktape) in which every script-object definition is installed, so that
// script files and texts can use the registered classes.
//
// Contract:
// - One Duktape heap per engine, used only on the thread that made the engine; calls from another thread are
//   refused (a failed result, nothing runs).
// - Each class is reached at its script path (ScriptObjectDefinition.h): a constructor function when it has a
//   script constructor, a plain object otherwise; instance methods sit on its prototype, class members and
//   read-only constants on the class itself. Definitions added later are installed before the next run.
// - Arguments are checked before a member runs: a missing, extra or wrong-typed argument is a TypeError
//   naming class, member and parameter. InternalErrorException becomes an Error with its message,
//   ParameterErrorException a TypeError, anything else an Error naming the member.
// - Every entry into Duktape is a protected call and no C++ exception or live C++ object crosses Duktape's
//   longjmp; a fatal Duktape error (a bug) is reported and aborts the process.
// - Native objects are counted (LiveObjectCount) and released when their wrappers are collected or the
//   engine goes away. The heap is capped (the setting "zorvscripting.heap.limit.mb", default 64): past it
//   allocations fail and the script gets "Error: alloc failed".
// - Stopping: a run of script code (RunFile or RunText, one promise callback, the listeners of one event; a
//   run inside a run counts with the outer one) ends after the time-out (Options::timeout), and no run starts
//   while the interrupt flag (Options::interrupt, set from any thread) reads true; a running one stops at its
//   next check, every few hundred thousand instructions. A stopped run ends with the script error "script
//   timed out" or "script interrupted" at the line that was running; try/catch and finally do not keep it
//   alive, and the engine stays usable. A native member that blocks is not stopped.
// - `print(...)` and `console.log(...)` write their arguments, blank-separated, as one line to the output.
// - Values: a plain script object passed to a member arrives as an AnonObject (its own enumerable properties,
//   at most 32, nested objects as foreign values); an AnonObject or ScriptList returned becomes a plain
//   object or an array; a NativePromise becomes a thenable whose `then(callback)` calls the callback once,
//   on the main thread while the main queue is pumped, if the engine still lives and that is its thread. An
//   error raised by the callback is printed to stderr.
// - Objects of event-target classes (ScriptObjectMessageRouter.h) have addEventListener(eventName, fn) and
//   removeEventListener(eventName, fn). Listeners belong to the native object, whichever wrapper added them,
//   and go with its last wrapper. DispatchEvent calls them in the order added, each with a new wrapper of the
//   event; an error a listener raises is written to the output and the next listener runs. Events arriving
//   on another thread than the engine's are dropped (an engine made on a worker hears no events).
// - `zorvscripting.isEqual(a, b)`, `zorvscripting.hashOf(object)` (16 hexadecimal digits) and
//   `zorvscripting.classOf(object)` answer ScriptObject::IsEqual, Hash and the script class name of native
//   objects; an error IsEqual raises is thrown to the script.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "zorvscripting/ScriptContext.h"

namespace zorvscripting {

struct ScriptRunResult {
  bool success = false;
  std::string message;  // "TypeError: ..." as the script would print the error; empty on success
  std::string file;     // where the error was raised, when known
  int line = 0;         // 0 when unknown
};

class ScriptEngine : public ScriptContext {
 public:
  static constexpr std::uintmax_t kMaxScriptFileBytes = 16u << 20;
  static constexpr std::size_t kDefaultHeapLimitMB = 64;

  struct Options {
    // 0: the setting "zorvscripting.heap.limit.mb", or kDefaultHeapLimitMB.
    std::size_t heapLimitBytes = 0;
    // The longest one run may take; 0: the setting "zorvscripting.script.timeout.ms" (milliseconds), and no
    // time-out without it or when it is 0.
    std::chrono::milliseconds timeout{0};
    // While it reads true, runs are interrupted. The caller keeps and sets it; the engine only reads it.
    std::shared_ptr<const std::atomic<bool>> interrupt = nullptr;
    // Receives each line of print/console.log (UTF-8, without its newline). Default: standard output.
    std::function<void(std::string_view line)> output;
  };

  ScriptEngine();
  explicit ScriptEngine(Options options);
  ~ScriptEngine() override;

  // Runs a script file: refused when missing, not a regular file, over kMaxScriptFileBytes or not UTF-8.
  ScriptRunResult RunFile(const std::filesystem::path& path);
  // Runs script text; `name` is the file name that errors report.
  ScriptRunResult RunText(std::string_view source, std::string_view name = "<text>");

  void DispatchEvent(ScriptObject& target, const std::string& eventName, const ScriptObjectPtr& event) override;

  // Native objects the engine's wrappers hold now.
  std::size_t LiveObjectCount() const;
  // `then` callbacks whose promise has not settled for the script yet.
  std::size_t PendingPromiseCallbackCount() const;
  std::size_t HeapBytesInUse() const;
  // Runs the garbage collector (twice, so that finalized objects are freed).
  void CollectGarbage();

  class Impl;

 private:
  std::unique_ptr<Impl> mImpl;
};

}  // namespace zorvscripting
