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
//   allocations fail and the script gets "Error: alloc failed". There is no execution time-out: a script that never
//   ends blocks its thread.
// - `print(...)` and `console.log(...)` write their arguments, blank-separated, as one line to the output.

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

  // Native objects the engine's wrappers hold now.
  std::size_t LiveObjectCount() const;
  std::size_t HeapBytesInUse() const;
  // Runs the garbage collector (twice, so that finalized objects are freed).
  void CollectGarbage();

  class Impl;

 private:
  std::unique_ptr<Impl> mImpl;
};

}  // namespace zorvscripting
