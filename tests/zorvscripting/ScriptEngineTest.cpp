// The Duktape binding: registered classes used by real scripts, and hostile scripts that must end in a script
// error with the engine still usable.
#include <gtest/gtest.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvscripting/ScriptEngine.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "TestClasses.h"
#include "TestEnvironment.h"

namespace zorvscripting {
namespace {

// Gives each test an engine of its own whose printed lines land in `output`. Script globals last
// as long as the engine, so several runs within one test can build on each other, but nothing
// passes from one test to the next.
class ScriptEngineTest : public ::testing::Test {
 protected:
  ScriptEngineTest() : engine(Options()) {}

  // The callback captures the fixture, so an engine built from these options must not outlive it.
  // Tests that need a second engine or a time-out start from these options too.
  ScriptEngine::Options Options() {
    ScriptEngine::Options options;
    // 8u << 20 is 8388608 bytes, small enough for scripts that allocate without end to reach the
    // limit quickly.
    options.heapLimitBytes = 8u << 20;
    options.output = [this](std::string_view line) { output.emplace_back(line); };
    return options;
  }

  // Runs `source` and expects success; the output lines it printed.
  std::vector<std::string> Run(std::string_view source) {
    // Cleared first so that the returned lines come from this run alone. Globals set by earlier
    // runs are still there.
    output.clear();
    const auto result = engine.RunText(source, "test.js");
    // A failed run is recorded with its message and position but does not stop the test; the
    // caller still gets whatever was printed before the error.
    EXPECT_TRUE(result.success) << result.message << " at " << result.file << ":" << result.line;
    return output;
  }
  // Runs `source` and expects a script error; its message.
  std::string RunFailing(std::string_view source) {
    // `output` is left as it was, so lines from an earlier run are still in it afterwards.
    const auto result = engine.RunText(source, "test.js");
    EXPECT_FALSE(result.success) << source;
    return result.message;
  }
  // Asks for more than a run without a crash: a new object is made, a native method is called on
  // it and 1 + 1 is printed as "2".
  void ExpectUsable() { EXPECT_EQ(Run("print(new zorvtest.Counter('x', 1).add(1))"), std::vector<std::string>{"2"}); }

  // Must stay declared before `engine`. Members are destroyed in reverse order, so the vector is
  // still alive for anything the engine prints while it is being built or torn down.
  std::vector<std::string> output;
  ScriptEngine engine;
};

// Counter sits below zorvtest and Clock at the top level, so a bare Counter is undefined. print
// joins its arguments with spaces into one line, as in 40 + 2 giving the leading "42", and
// console.log reaches the same callback.
TEST_F(ScriptEngineTest, ScriptsUseClassesAtTheirPaths) {
  EXPECT_EQ(Run("var c = new zorvtest.Counter('n\u00e9', 40);\n"
                "print(c.add(2), c.name(), zorvtest.Counter.LIMIT, zorvtest.Counter.VERSION, Clock.now());\n"
                "console.log(c instanceof zorvtest.Counter, typeof Counter, typeof zorvtest.Counter.freshContext);"),
            (std::vector<std::string>{"42 n\u00e9 100 1.0 \u00e9 12.5", "true undefined function"}));
}

TEST_F(ScriptEngineTest, StringsCrossIntactAndLoneSurrogatesBecomeReplacementCharacters) {
  EXPECT_EQ(Run("var c = new zorvtest.Counter('c', 0);\n"
                "print(c.echo('\\ud83d\\ude00').length, c.echo('\\ud83d\\ude00') === '\\ud83d\\ude00');\n"
                "print(c.echo('a\\ud800b') === 'a\\ufffdb', c.echo('\\udc00') === '\\ufffd');\n"
                "print(c.echoUTF8('\\u00e9\\ud83d\\ude00') === '\\u00e9\\ud83d\\ude00', c.echo('a\\u0000b').length);"),
            (std::vector<std::string>{"2 true", "true true", "true 3"}));
}

TEST_F(ScriptEngineTest, ArgumentFaultsAreTypeErrorsNamingTheParameter) {
  // Arguments are checked, not converted: the string '1' is no integer and 0 is no boolean.
  // 4294967296 is 2^32 and would turn into 0 if it were cut to 32 bits, so it has to be refused.
  // Parameters are numbered from 1. The four c.fail cases show how C++ exceptions map to script
  // errors: some keep their own text, others are prefixed with the member's name, and the last
  // gives the name alone.
  const std::pair<const char*, const char*> cases[] = {
      {"c.add()", "TypeError: Counter.add: parameter 1 \"amount\" is missing"},
      {"c.add(1, 2)", "TypeError: Counter.add: takes at most 1 arguments, got 2"},
      {"c.add('1')", "TypeError: Counter.add: parameter 1 \"amount\" must be a 32-bit integer"},
      {"c.add(0.5)", "TypeError: Counter.add: parameter 1 \"amount\" must be a 32-bit integer"},
      {"c.add(4294967296)", "TypeError: Counter.add: parameter 1 \"amount\" must be a 32-bit integer"},
      {"c.echo({})", "TypeError: Counter.echo: parameter 1 \"text\" must be a string"},
      {"c.echo(function () {})", "TypeError: Counter.echo: parameter 1 \"text\" must be a string"},
      {"c.scale(1, 1, 0)", "TypeError: Counter.scale: parameter 3 \"negate\" must be a boolean"},
      {"c.describe(5)", "TypeError: Counter.describe: parameter 1 \"note\" must be a string, null or undefined"},
      {"new zorvtest.Counter('c')", "TypeError: Counter: parameter 2 \"start\" is missing"},
      {"zorvtest.Counter('c', 1)", "TypeError: Counter must be called with new"},
      {"c.fail('internal')", "Error: internal failure"},
      {"c.fail('parameter')", "TypeError: parameter failure"},
      {"c.fail('runtime')", "Error: Counter.fail failed: runtime failure"},
      {"c.fail('other')", "Error: Counter.fail failed"},
      {"zorvtest.Counter.prototype.add.call({}, 1)", "TypeError: Counter.add called on an object that is not a Counter"},
      {"c.add.call(new zorvtest.Counter('d', 0), 'x')", "TypeError: Counter.add: parameter 1 \"amount\" must be a 32-bit integer"},
  };
  for (const auto& [call, message] : cases) {
    // Each case makes its own counter on the first line. Declaring c again is allowed for a var,
    // so the shared engine does not get in the way.
    const std::string source = std::string("var c = new zorvtest.Counter('c', 1);\n") + call + ";";
    EXPECT_EQ(RunFailing(source), message) << call;
  }
  // None of the failing calls changed the counter a script still holds.
  EXPECT_EQ(Run("var k = new zorvtest.Counter('k', 7);\n"
                "try { k.add('x'); } catch (e) {}\ntry { k.add(1, 2); } catch (e) {}\nprint(k.value());"),
            std::vector<std::string>{"7"});
}

TEST_F(ScriptEngineTest, ScriptsCatchMemberErrorsByMessage) {
  // In a catch block the message is the bare text, without the "Error: " or "TypeError: " prefix
  // that the result of a failed run carries. The second line shows that a constructor's refusal of
  // an empty name can be caught in the same way.
  EXPECT_EQ(Run("var c = new zorvtest.Counter('c', 1);\n"
                "try { c.fail('internal'); } catch (e) { print(e instanceof Error, e.message); }\n"
                "try { new zorvtest.Counter('', 1); } catch (e) { print(e.message); }"),
            (std::vector<std::string>{"true internal failure", "a counter needs a name"}));
}

TEST_F(ScriptEngineTest, ConstantsAreReadOnly) {
  // Outside strict mode a write to a read-only property, or a delete of it, is ignored without an
  // error, so the run succeeds and the old values are printed.
  EXPECT_EQ(Run("zorvtest.Counter.LIMIT = 5; zorvtest.Counter.VERSION = 'x';\n"
                "delete zorvtest.Counter.LIMIT;\nprint(zorvtest.Counter.LIMIT, zorvtest.Counter.VERSION);"),
            std::vector<std::string>{"100 1.0 \u00e9"});
  // In strict mode the same write throws. rfind with position 0 tests just the start of the
  // message, so the result 0 means that it begins with "TypeError"; the rest is the engine's own
  // wording.
  EXPECT_EQ(RunFailing("'use strict'; zorvtest.Counter.LIMIT = 5;").rfind("TypeError", 0), 0u);
}

TEST_F(ScriptEngineTest, ErrorsReportFileAndLine) {
  const auto thrown = engine.RunText("var a = 1;\n\nthrow new Error('boom');", "lines.js");
  EXPECT_FALSE(thrown.success);
  EXPECT_EQ(thrown.message, "Error: boom");
  EXPECT_EQ(thrown.file, "lines.js");
  EXPECT_EQ(thrown.line, 3);
  const auto syntax = engine.RunText("var a = ;", "syntax.js");
  EXPECT_FALSE(syntax.success);
  EXPECT_EQ(syntax.message.rfind("SyntaxError", 0), 0u) << syntax.message;
  // The error is raised in native code, which has no script line of its own, so the position
  // reported is that of the calling script line.
  const auto native = engine.RunText("var c = new zorvtest.Counter('c', 1);\nc.add();", "native.js");
  EXPECT_EQ(native.file, "native.js");
  EXPECT_EQ(native.line, 2);
  // A thrown value that is not an Error object is turned into text as it stands, with no type name
  // in front.
  const auto value = engine.RunText("throw 'plain';", "value.js");
  EXPECT_EQ(value.message, "plain");
}

TEST_F(ScriptEngineTest, HostileScriptsEndInAScriptErrorAndTheEngineStaysUsable) {
  // The first case exhausts the call stack and the next two exhaust the heap. The object with a
  // throwing valueOf gives a TypeError and not "Error: no", which shows that native arguments are
  // refused without running script code. print does convert its argument, so there the script's
  // own error comes through.
  const std::pair<const char*, const char*> cases[] = {
      {"function f() { return f() + 1; } f();", "RangeError"},
      {"var a = []; for (;;) a.push(new Array(100000).join('x') + a.length);", "Error: alloc failed"},
      {"var s = 'x'; for (;;) s = s + s;", "Error: alloc failed"},
      {"new Clock();", "TypeError"},
      {"zorvtest.Counter.prototype.add(1);", "TypeError"},
      {"var c = new zorvtest.Counter('c', 1); c.add({ valueOf: function () { throw new Error('no'); } });", "TypeError"},
      {"print({ toString: function () { throw new Error('no print'); } });", "Error: no print"},
  };
  for (const auto& [source, prefix] : cases) {
    const std::string message = RunFailing(source);
    EXPECT_EQ(message.rfind(prefix, 0), 0u) << source << " gave " << message;
    // Runs in the same engine after each case. The globals a and s outlive the failed runs, so
    // there must still be room for a new object and its call right after the heap was full.
    ExpectUsable();
  }
  EXPECT_LE(engine.HeapBytesInUse(), 8u << 20);
}

TEST_F(ScriptEngineTest, WrappersReleaseTheirObjects) {
  // The live count covers the whole process, not one engine, so the test compares against this
  // baseline and not against zero.
  const int before = zorvtest::Counter::LiveCount();
  // The 100 counters of the loop lose their last reference at once, while the global `kept` holds
  // on to one. That is why one object is expected after the collection.
  Run("for (var i = 0; i < 100; ++i) { new zorvtest.Counter('c', i).add(1); }\nvar kept = new zorvtest.Counter('k', 0);");
  // Collecting before counting keeps the result independent of when the engine would have freed
  // the wrappers by itself.
  engine.CollectGarbage();
  EXPECT_EQ(engine.LiveObjectCount(), 1u);
  EXPECT_EQ(zorvtest::Counter::LiveCount(), before + 1);
  Run("kept = null;");
  engine.CollectGarbage();
  EXPECT_EQ(engine.LiveObjectCount(), 0u);
  EXPECT_EQ(zorvtest::Counter::LiveCount(), before);
}

// Both counters are still reachable from globals, one of them also through an array, and no
// collection is asked for. Releasing them is left to the engine's destructor.
TEST_F(ScriptEngineTest, DestroyingTheEngineReleasesEveryObject) {
  const int before = zorvtest::Counter::LiveCount();
  {
    ScriptEngine shortLived(Options());
    EXPECT_TRUE(shortLived.RunText("var a = new zorvtest.Counter('a', 1); var b = [a, new zorvtest.Counter('b', 2)];").success);
    EXPECT_EQ(zorvtest::Counter::LiveCount(), before + 2);
  }
  EXPECT_EQ(zorvtest::Counter::LiveCount(), before);
}

TEST_F(ScriptEngineTest, RefusesUseFromAnotherThread) {
  ScriptRunResult result;
  // The thread is joined before `result` is read, so the write to it has finished. The empty
  // output checked below shows that the script was refused before it ran, not stopped midway.
  std::thread([&] { result = engine.RunText("print('never')"); }).join();
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "the script engine belongs to another thread");
  EXPECT_TRUE(output.empty());
}

TEST_F(ScriptEngineTest, AnEngineMadeOnAWorkerRunsThere) {
  std::vector<std::string> workerOutput;
  bool ran = false;
  std::thread([&] {
    ScriptEngine::Options options;
    options.output = [&](std::string_view line) { workerOutput.emplace_back(line); };
    // An engine belongs to the thread that constructs it, so it is made, used and destroyed inside
    // the worker. The captured locals outlive it because the test joins the thread before going
    // on.
    ScriptEngine workerEngine(std::move(options));
    ran = workerEngine.RunText("print(new zorvtest.Counter('w', 1).add(2))").success;
  }).join();
  EXPECT_TRUE(ran);
  EXPECT_EQ(workerOutput, std::vector<std::string>{"3"});
}

TEST_F(ScriptEngineTest, RefusesBadFiles) {
  const auto folder = zorvtest::TestEnvironment::Root() / "scripts";
  std::filesystem::create_directories(folder);
  const auto write = [&](const char* name, const std::string& bytes) {
    // The stream is a temporary that is closed at the end of this statement, so the bytes are on
    // disk before the path is returned. Binary mode keeps them exactly as given.
    std::ofstream(folder / name, std::ios::binary) << bytes;
    return folder / name;
  };
  struct Case {
    std::filesystem::path path;
    const char* message;
  };
  // A folder and a device count as no script file, just like a missing path; reading /dev/zero
  // would not come to an end. The bytes ed a0 80 encode a surrogate, which UTF-8 forbids, and the
  // last file is one byte over the size limit.
  const Case cases[] = {
      {folder / "missing.js", "no such script file"},
      {folder, "no such script file"},
      {"/dev/zero", "no such script file"},
      {write("latin1.js", "print('caf\xe9');"), "the script is not UTF-8 text"},
      {write("cesu.js", "print('\xed\xa0\x80');"), "the script is not UTF-8 text"},
      {write("huge.js", std::string(ScriptEngine::kMaxScriptFileBytes + 1, ' ')), "the script file is larger than 16 MiB"},
  };
  for (const auto& c : cases) {
    const auto result = engine.RunFile(c.path);
    EXPECT_FALSE(result.success) << c.path;
    EXPECT_EQ(result.message, c.message) << c.path;
    // The result names the requested path even when no byte of the file was accepted.
    EXPECT_EQ(result.file, c.path.string());
  }
  EXPECT_TRUE(engine.RunFile(write("good.js", "print('caf\xc3\xa9');")).success);
  // `output` is not cleared in this test, so a single line also proves that neither of the two
  // print scripts with bad bytes was run.
  EXPECT_EQ(output, std::vector<std::string>{"caf\xc3\xa9"});
}

TEST_F(ScriptEngineTest, HeapLimitComesFromTheSetting) {
  // The entry is made before the engine, which gets no options of its own, so the limit has to
  // come from here. The value counts in MiB: "2" is the 2u << 20 bytes checked at the end.
  zorvcore::debug::ScDebugEntry limit("zorvscripting.heap.limit.mb", "2");
  ScriptEngine small;
  const auto result = small.RunText("var a = []; for (;;) a.push(new Array(1000).join('y') + a.length);");
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "Error: alloc failed");
  EXPECT_LE(small.HeapBytesInUse(), 2u << 20);
}

// Scripts that never end by themselves: each is stopped at the line that was running, whatever catches or
// cleans up around it, and the engine (and what earlier runs left in it) stays usable.
TEST_F(ScriptEngineTest, ARunPastItsTimeOutEndsAtTheRunningLine) {
  auto options = Options();
  options.timeout = std::chrono::milliseconds(50);
  ScriptEngine limited(std::move(options));
  // Setup that the cases depend on, hence ASSERT: each of them later calls add on this same
  // counter.
  ASSERT_TRUE(limited.RunText("var kept = new zorvtest.Counter('k', 1);").success);
  // The engine names the line of the instruction before the one about to run: when the stop comes at the head
  // of a loop, that is the line before the loop. So a loop shares its line with whatever runs before it.
  const std::pair<const char*, int> cases[] = {
      {"// counts for ever\nvar i = 0; while (true) { ++i; }", 2},
      {"for (;;) {\n  try { while (true) {} } catch (e) { print('caught', e); }\n}", 2},
      // the finally block does not get to run: the error leaves from the try statement
      {"try {\n  for (;;) {}\n} finally {\n  while (true) {}\n}", 1},
      {"function spin() {\n  for (;;) {}\n}\n[1, 2].forEach(spin);", 2},
      {"// adds for ever\nvar c = new zorvtest.Counter('c', 0); for (;;) c.add(1);", 2},
  };
  for (const auto& [source, line] : cases) {
    output.clear();
    const auto result = limited.RunText(source, "spin.js");
    EXPECT_FALSE(result.success) << source;
    EXPECT_EQ(result.message, "script timed out") << source;
    EXPECT_EQ(result.file, "spin.js") << source;
    EXPECT_EQ(result.line, line) << source;
    // An empty output shows that the catch block in the second case did not get to print.
    // output.front() is evaluated just when the expectation fails, so it is not called on an empty
    // vector.
    EXPECT_TRUE(output.empty()) << source << ": " << output.front();
    output.clear();
    // Each run gets a fresh time allowance, or this one would be stopped at once. The counter
    // starts at 1 and goes up by one with each case, so the script prints a comparison that is
    // true for 2, 3 and so on, not the number itself.
    EXPECT_TRUE(limited.RunText("print(kept.add(1) > 1)").success) << source;
    EXPECT_EQ(output, std::vector<std::string>{"true"}) << source;
  }
}

TEST_F(ScriptEngineTest, TimeOutComesFromTheSetting) {
  // Read as milliseconds. The engine below has no options, so without this entry the loop would
  // not be held to 20 ms.
  zorvcore::debug::ScDebugEntry timeout("zorvscripting.script.timeout.ms", "20");
  ScriptEngine limited;
  const auto result = limited.RunText("for (;;) {}", "setting.js");
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "script timed out");
  EXPECT_TRUE(limited.RunText("var done = true;").success);
}

}  // namespace
}  // namespace zorvscripting
