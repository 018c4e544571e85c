// Script files run through the engine with the library's classes installed: a host script filling an event,
// and a hostile one. The engine stays usable and releases every object.
#include <gtest/gtest.h>
#include <zorvscripting/ScriptEngine.h>

#include <cstdlib>
#include <filesystem>

namespace zorvappsupport::analytics::scripting {
namespace {

// Runs script files and inline script text through a ScriptEngine and compares the printed lines
// and the reported errors with fixed expectations. Fixture finds a script below ZORV_SOURCE_DIR,
// or below the current directory when that variable is unset. The test class gathers the output in
// `lines`, one entry per text line, so the cases compare it in order. GoogleTest builds a new
// fixture object for each case, so script globals and live objects of one case do not reach the
// next.
std::filesystem::path Fixture(const char* name) {
  const char* source = std::getenv("ZORV_SOURCE_DIR");
  return std::filesystem::path(source != nullptr ? source : ".") / "tests" / "analytics_scripting" / "scripts" / name;
}

class ScriptFilesTest : public ::testing::Test {
 protected:
  ScriptFilesTest() : engine(Options()) {}
  zorvscripting::ScriptEngine::Options Options() {
    zorvscripting::ScriptEngine::Options options;
    options.heapLimitBytes = 8u << 20;
    // Splits one output text at its newlines: "a\nb" adds "a" and "b", and an empty text adds one
    // empty entry. On the last piece `end` is npos, so the count passed to substr is huge and is
    // cut down to the rest of the text.
    options.output = [this](std::string_view text) {
      for (std::size_t start = 0;;) {
        const auto end = text.find('\n', start);
        lines.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
      }
    };
    return options;
  }
  // Must stay declared before `engine`: members are built in this order and destroyed in reverse,
  // and the engine's output callback writes here through `this`.
  std::vector<std::string> lines;
  zorvscripting::ScriptEngine engine;
};

TEST_F(ScriptFilesTest, HostScriptFillsAnEventAndReadsTheUpTime) {
  const auto result = engine.RunFile(Fixture("fill_event.js"));
  ASSERT_TRUE(result.success) << result.message << " at " << result.file << ":" << result.line;
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "constants NOT_OBFUSCATED UGC_PII_Obfuscated",
                       "addValue true",
                       "addSDMData true",
                       "private true",
                       "periods true",
                       "none true",
                       "log true true",
                       "caught true true",
                       "caught SDMIsLowerSnakeCase(scope)",
                       "uptime number true true true",
                   }));
}

TEST_F(ScriptFilesTest, HostileScriptEndsInScriptErrorsOnly) {
  const auto result = engine.RunFile(Fixture("hostile.js"));
  ASSERT_TRUE(result.success) << result.message << " at " << result.file << ":" << result.line;
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "missing:TypeError",
                       "extra:TypeError",
                       "wrong type:TypeError",
                       "object argument:TypeError",
                       "new AppLaunchMetrics:TypeError",
                       "constructor without new:TypeError",
                       "method on the prototype:TypeError",
                       "method on a plain object:TypeError",
                       "method of another class:TypeError",
                       "assign constant:TypeError",
                       "constants:NOT_OBFUSCATED,UGC_PII_Obfuscated",
                       "recursion:RangeError",
                       "allocation:Error",
                   }));
  lines.clear();
  ASSERT_TRUE(engine.RunText("print(new SDMEvent('wf', 'sc', 'after', 'hostile').addValue('v'))").success);
  EXPECT_EQ(lines, std::vector<std::string>{"true"});
  // Collecting first removes the event made inside the print call above, which no script variable
  // holds, so that the count shows reachable objects only.
  engine.CollectGarbage();
  EXPECT_EQ(engine.LiveObjectCount(), 1u);  // `event` of the hostile script is still a global
  ASSERT_TRUE(engine.RunText("event = null;").success);
  engine.CollectGarbage();
  EXPECT_EQ(engine.LiveObjectCount(), 0u);
}

TEST_F(ScriptFilesTest, AnUncaughtErrorReportsFileAndLine) {
  const auto result = engine.RunText("var e = new SDMEvent('wf', 'sc', 'type', 'subtype');\n"
                                     "e.addSDMData('scope', 'BadKey', 'v');\n",
                                     "uncaught.js");
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "Error: SDMIsLowerSnakeCaseWithPeriod(key)");
  EXPECT_EQ(result.file, "uncaught.js");
  EXPECT_EQ(result.line, 2);
  // A file that does not exist comes back as a failed result with a message, the same channel that
  // script errors use.
  const auto missing = engine.RunFile(Fixture("no_such_script.js"));
  EXPECT_FALSE(missing.success);
  EXPECT_EQ(missing.message, "no such script file");
}

}  // namespace
}  // namespace zorvappsupport::analytics::scripting
