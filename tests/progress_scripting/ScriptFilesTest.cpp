// Real script files run by the Duktape engine on the main thread against the progress classes; the test
// pumps the main queue so that the events reach the script, then reads what the script recorded.
#include <zorvcore/Assert.h>
#include <zorvscripting/ScriptEngine.h>

#include <cstdlib>
#include <filesystem>

#include "ProgressScriptingSupport.h"

namespace zorvtest::progress_scripting {
namespace {

// Without ZORV_SOURCE_DIR the path starts at the working directory, as in
// ./tests/progress_scripting/scripts/progress_events.js, so the tests must then be started from
// the source root.
std::filesystem::path Fixture(const char* name) {
  const char* source = std::getenv("ZORV_SOURCE_DIR");
  return std::filesystem::path(source != nullptr ? source : ".") / "tests" / "progress_scripting" / "scripts" / name;
}

// Each test gets a fresh engine whose printed output collects in lines. Globals survive between
// runs on the same engine, which lets a test define something in one run and use it in a later
// one.
class ProgressScriptFilesTest : public ProgressScriptingTest {
 protected:
  ProgressScriptFilesTest() : engine(Options()) {}
  zorvscripting::ScriptEngine::Options Options() {
    zorvscripting::ScriptEngine::Options options;
    options.heapLimitBytes = 8u << 20;
    // The view is copied into a string, so lines does not depend on how long the engine keeps its
    // buffer. The callback holds this, which ties the engine to the fixture's lifetime.
    options.output = [this](std::string_view line) { lines.emplace_back(line); };
    return options;
  }
  // An ASSERT returns only from the function it stands in, here Run. Callers therefore wrap the
  // call in ASSERT_NO_FATAL_FAILURE, or the test would carry on after a failed script.
  void Run(const zorvscripting::ScriptRunResult& result) {
    ASSERT_TRUE(result.success) << result.message << " at " << result.file << ":" << result.line;
  }
  // Must stay declared before engine: members are built in order and destroyed in reverse, so the
  // vector exists for as long as the engine can call the output callback.
  std::vector<std::string> lines;
  zorvscripting::ScriptEngine engine;
};

TEST_F(ProgressScriptFilesTest, AScriptHearsTheSevenEventsAsPosted) {
  ASSERT_NO_FATAL_FAILURE(Run(engine.RunFile(Fixture("progress_events.js"))));
  // Only the results of direct calls appear so far. The events are still waiting in the main
  // queue, so no "heard" line can be here yet.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "container subscribes ProgressCategoryAddedEvent true",
                       "container subscribes ProgressCategoryRemovedEvent true",
                       "container subscribes ProgressItemAddedEvent true",
                       "container subscribes ProgressItemRemovedEvent true",
                       "item subscribes ProgressItemValueChangedEvent true",
                       "item subscribes ProgressItemCancelledEvent true",
                       "item subscribes ProgressItemTitleChangedEvent true",
                       "pause without a pause function true",
                       "cancel true true",
                       "remove item true",
                       "remove category true",
                   }));
  // Dropping the first phase's output lets the second comparison hold just what report() prints.
  // The drain must come before the collection, since delivery is what hands the script its event
  // wrappers, and both come before report(), whose "gone" lines expect the removed objects to read
  // as empty values.
  lines.clear();
  Drain();
  engine.CollectGarbage();  // the script's event wrappers held the last owners of the removed item
  ASSERT_NO_FATAL_FAILURE(Run(engine.RunText("report();")));
  // Events arrive in posting order per station; each handler ran after every change, so "now" is the
  // item's final value while "status" and "value" are those posted.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "container heard ProgressCategoryAddedEvent js.category",
                       "container heard ProgressItemAddedEvent js.category renamed",
                       "container heard ProgressItemAddedEvent js.category second renamed",
                       "container heard ProgressItemRemovedEvent js.category renamed",
                       "container heard ProgressCategoryRemovedEvent js.category",
                       "item heard ProgressItemValueChangedEvent of first status=quarter value=2 now=6",
                       "item heard ProgressItemValueChangedEvent of first status=three quarters value=6 now=6",
                       "item heard ProgressItemTitleChangedEvent of first title=renamed",
                       "item heard ProgressItemValueChangedEvent of first status=three quarters value=6 now=6",
                       "item heard ProgressItemValueChangedEvent of first status=three quarters value=6 now=6",
                       "item heard ProgressItemCancelledEvent of first",
                       "gone [\"\",0,0,false,\"\",\"00000000-0000-0000-0000-000000000000\",false,false,false]",
                       "gone category [\"\",\"\",0,0,false]",
                   }));
}

TEST_F(ProgressScriptFilesTest, AScriptCatchesEveryWrongArgument) {
  // Has to exist before the script runs, so that the asserts it raises are counted.
  zorvcore::debug::ScAssertCapture asserts;
  ASSERT_NO_FATAL_FAILURE(Run(engine.RunFile(Fixture("wrong_arguments.js"))));
  // The first seven lines pass an object of the wrong class and account for the seven asserts
  // counted below. The next two, the text given as a type and the assignment to a read-only
  // property, reach the script as errors alone. The last line shows that the objects still work
  // afterwards.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "item compared with a category true",
                       "category compared with the container true",
                       "item removed as a category true",
                       "category removed as an item true",
                       "item as a reference id true",
                       "item as a new reference id true",
                       "category as a container reference id true",
                       "text as a type true",
                       "read-only property assigned true",
                       "still usable true item true",
                   }));
  EXPECT_EQ(asserts.Count(), 7u);  // each object of a wrong class; the argument-type faults do not assert
}

TEST_F(ProgressScriptFilesTest, ListenersBelongToTheNativeObjectAndErrorsInThemAreReported) {
  ASSERT_NO_FATAL_FAILURE(
      Run(engine.RunText("var c = zorvappsupport.ProgressCategoryContainer.getContainer();\n"
                         "var key = zorvappsupport.ProgressCategoryContainer.EVENT_PROGRESS_CATEGORY_ADDED;\n"
                         "var heard = 0;\n"
                         "function count() { heard++; }\n"
                         "c.subscribeToEvent(key);\n"
                         "c.addEventListener(key, count); c.addEventListener(key, count);\n"
                         "c.addEventListener(key, function () { throw new Error('listener failed'); });\n"
                         "c.addEventListener(key, function () { heard += 10; });\n"
                         "c.getOrCreateProgressCategory('js.listeners');\n")));
  // Creating the category only posts its event; heard stays 0 until this drain runs the listeners.
  Drain();
  ASSERT_NO_FATAL_FAILURE(
      Run(engine.RunText("print('heard', heard);\n"
                         "c.removeEventListener(key, count);\n"
                         "c.getOrCreateProgressCategory('js.listeners.2');\n")));
  Drain();
  ASSERT_NO_FATAL_FAILURE(Run(engine.RunText("print('heard', heard);")));
  // The same function added twice counts once, and the throwing listener does not stop the one
  // after it: 1 + 10 = 11. With count removed, the second category adds just 10, giving 21. Each
  // error line precedes its total because it is printed during the drain.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "uncaught error in a ProgressCategoryAddedEvent listener: Error: listener failed",
                       "heard 11",
                       "uncaught error in a ProgressCategoryAddedEvent listener: Error: listener failed",
                       "heard 21",
                   }));
  const auto result = engine.RunText("c.addEventListener(key, 5);");
  EXPECT_FALSE(result.success);
  // Searching backwards from position 0 can match only at the start, so this checks that the
  // message begins with "TypeError".
  EXPECT_EQ(result.message.rfind("TypeError", 0), 0u) << result.message;
}

}  // namespace
}  // namespace zorvtest::progress_scripting
