// The cost of one "addSDMData" call, four ways in one run: SDMEvent::AddSDMData called directly, the
// invoke-by-name API, a Duktape script loop through the binding, and (for the engine's own floor) Duktape
// calling an empty native function, bare and through the binding. Each iteration makes 1024 calls each way
// (with one new event per 1024 calls, so every key is fresh); the counters give ns per call and the ratios.
#include <benchmark/benchmark.h>
#include <duktape.h>
#include <zorvscripting/ScriptEngine.h>
#include <zorvscripting/ScriptObjectFactory.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "PrivatePrefsFolder.h"
#include "zorvappsupport/analytics/SDMEvent.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace zorvcore::literals;
using zorvappsupport::analytics::SDMEvent;
using zorvcore::UTF16String;
using zorvscripting::ScriptValue;

// The script loops below spell this number out as 1024 in their text, and NsPerCall divides by it.
// Changing it means changing those loops too, or the per-call figures come out wrong.
constexpr int kBatch = 1024;

// Defined ahead of sNoopRegistrar, so within this file it is constructed first and destroyed last.
const zorvbench::ScPrivatePrefsFolder sPrefs;

// A class whose only member does nothing: the binding's own cost per call.
class BenchNoop : public zorvscripting::ScriptObject {
 public:
  BenchNoop() : ScriptObject("BenchNoop") {}
  // Binds the script name noop to the static function below, with no parameters and a bool result.
  // Scripts call it on the class itself, without creating an object.
  static void DefineScriptObject() {
    using namespace zorvscripting::definition;
    RegisterMethod("noop", Parameters(), zorvscripting::PropertyType<bool>(), &BenchNoop::Noop, 1, 0x80000, "", 0);
  }
  // The returned bool makes the binding carry a result back on each call, whereas EmptyNative
  // returns nothing.
  static bool Noop() { return true; }
};
// Registers the class during static initialization, before the benchmark creates its engine. The
// name must be the one noopBatch uses.
const zorvscripting::factory::ScriptObjectDefinitionRegistrar sNoopRegistrar(
    std::make_unique<zorvscripting::factory::ScriptObjectDefinitionInitiator<BenchNoop>>("BenchNoop", "does nothing"));

// Shared by the C++ key list and the script's array, so the ways that add data use the same keys,
// k0 to k1023.
std::string Key(int i) { return "k" + std::to_string(i); }

// Produces script text of the form var keys = ['k0','k1',]; where the trailing comma adds no
// element. Having the array ready keeps string building out of the script's measured loop.
std::string ScriptKeys() {
  std::string keys = "var keys = [";
  for (int i = 0; i < kBatch; ++i) keys += "'" + Key(i) + "',";
  return keys + "];\n";
}

// Returning 0 tells Duktape there is no result, so the script sees undefined.
duk_ret_t EmptyNative(duk_context*) { return 0; }

// A bare Duktape heap with `noop` and a loop of kBatch calls of it.
class BareDuktape {
 public:
  BareDuktape() : mContext(duk_create_heap_default()) {
    duk_push_c_function(mContext, EmptyNative, 0);
    // Storing the function as a global also pops it, which leaves the value stack empty for the
    // next step.
    duk_put_global_string(mContext, "noop");
    duk_peval_string_noresult(mContext, "function batch() { for (var i = 0; i < 1024; ++i) noop(); }");
  }
  ~BareDuktape() { duk_destroy_heap(mContext); }
  bool Batch() {
    // The protected evaluation leaves one value on the stack either way, the result or the error.
    // Popping it keeps the stack from growing with each batch.
    const bool ok = duk_peval_string(mContext, "batch()") == 0;
    duk_pop(mContext);
    return ok;
  }

 private:
  duk_context* mContext;
};

// Divides by iterations times kBatch: 6.144 ms over 3 iterations is 6,144,000 ns for 3072 calls,
// or 2000 ns each. Call it after the loop, when the iteration count is final.
double NsPerCall(Clock::duration total, benchmark::State& state) {
  return std::chrono::duration<double, std::nano>(total).count() / (static_cast<double>(state.iterations()) * kBatch);
}

void BM_AddSDMDataFourWays(benchmark::State& state) {
  std::vector<std::string> keys;
  std::vector<std::vector<ScriptValue>> invokeArguments;
  for (int i = 0; i < kBatch; ++i) {
    keys.push_back(Key(i));
    // Arguments are converted ahead of the loop, so the invoke figure does not include building
    // these strings.
    invokeArguments.push_back({UTF16String(u"bench"), zorvcore::Std8ToUTF16String(keys.back()), UTF16String(u"value")});
  }
  const std::vector<ScriptValue> names = {UTF16String(u"BENCH"), UTF16String(u"Scripting"), UTF16String(u"add"),
                                          UTF16String(u"sdm_data")};
  zorvscripting::ScriptEngine engine;
  // Defining the array and functions once keeps their compilation out of the measurements. The
  // globals stay in the engine, so the timed text is just a short call.
  const auto defined = engine.RunText(ScriptKeys() +
                                      "function batch() { var e = new SDMEvent('BENCH', 'Scripting', 'add', 'sdm_data');"
                                      " for (var i = 0; i < 1024; ++i) e.addSDMData('bench', keys[i], 'value'); }\n"
                                      "function noopBatch() { for (var i = 0; i < 1024; ++i) BenchNoop.noop(); }");
  if (!defined.success) state.SkipWithError(defined.message.c_str());
  BareDuktape bare;
  zorvscripting::ScriptContext context;

  Clock::duration direct{}, invoke{}, script{}, bindingNoop{}, bareNoop{};
  for (auto _ : state) {
    auto start = Clock::now();
    {
      // The inner scope destroys the event before the clock is read, so its construction and
      // destruction are spread over the 1024 calls. A fresh event per iteration also keeps the
      // keys new.
      SDMEvent event("BENCH", "Scripting", "add", "sdm_data");
      for (int i = 0; i < kBatch; ++i) event.AddSDMData("bench", keys[i].c_str(), "value"_u8);
      benchmark::DoNotOptimize(event);
    }
    auto end = Clock::now();
    direct += end - start;

    start = end;
    {
      // Scoped like the direct case, so letting go of the object falls inside the measured span.
      const auto event = context.Construct("SDMEvent", names);
      for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(context.Call(event, "addSDMData", invokeArguments[i]));
    }
    end = Clock::now();
    invoke += end - start;

    start = end;
    // This span includes compiling the one-line text and constructing the event inside batch, both
    // shared out over 1024 calls.
    const bool scripted = engine.RunText("batch()").success;
    end = Clock::now();
    script += end - start;

    start = end;
    const bool nooped = engine.RunText("noopBatch()").success;
    end = Clock::now();
    bindingNoop += end - start;

    start = end;
    const bool bared = bare.Batch();
    end = Clock::now();
    bareNoop += end - start;
    // Checked after the last clock reading, so it adds to none of the five totals.
    if (!scripted || !nooped || !bared) state.SkipWithError("a script failed");
  }
  state.counters["direct_ns"] = NsPerCall(direct, state);
  state.counters["invoke_ns"] = NsPerCall(invoke, state);
  state.counters["script_ns"] = NsPerCall(script, state);
  state.counters["binding_noop_ns"] = NsPerCall(bindingNoop, state);
  state.counters["duktape_noop_ns"] = NsPerCall(bareNoop, state);
  // The ratios divide figures from the same iterations: 600 ns against 200 ns gives 3, meaning
  // three times the cost of the direct call.
  state.counters["invoke_to_direct"] = NsPerCall(invoke, state) / NsPerCall(direct, state);
  state.counters["script_to_direct"] = NsPerCall(script, state) / NsPerCall(direct, state);
  state.counters["script_to_duktape_noop"] = NsPerCall(script, state) / NsPerCall(bareNoop, state);
  state.counters["binding_noop_to_duktape_noop"] = NsPerCall(bindingNoop, state) / NsPerCall(bareNoop, state);
  // Runs after the counters are set, so this collection is not part of script_ns.
  engine.CollectGarbage();
}
BENCHMARK(BM_AddSDMDataFourWays)->Unit(benchmark::kMillisecond);

}  // namespace
