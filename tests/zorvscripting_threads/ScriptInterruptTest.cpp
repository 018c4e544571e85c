// Interrupting the script engine from another thread: the running script stops at the line it was on, no run
// starts while the interrupt holds, and the engine runs again once it is withdrawn.
#include <gtest/gtest.h>
#include <zorvscripting/ScriptEngine.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "WaitUntil.h"

namespace zorvscripting {
namespace {

TEST(ScriptInterrupt, AnotherThreadStopsARunningScript) {
  auto interrupt = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> started{false};
  ScriptEngine::Options options;
  options.output = [&](std::string_view line) {
    if (line == "started") started.store(true);
  };
  options.interrupt = interrupt;
  ScriptEngine engine(std::move(options));
  std::thread interrupter([&] {
    if (zorvtest::WaitUntil([&] { return started.load(); })) interrupt->store(true);
  });
  const auto result = engine.RunText("print('started');\nfor (;;) {\n  try { for (;;) {} } catch (e) {}\n}", "loop.js");
  interrupter.join();
  ASSERT_TRUE(started.load());
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "script interrupted");
  EXPECT_EQ(result.file, "loop.js");
  EXPECT_EQ(result.line, 3);

  const auto refused = engine.RunText("print('never')", "later.js");
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.message, "script interrupted");

  interrupt->store(false);
  EXPECT_TRUE(engine.RunText("var again = 1 + 1;").success);
}

}  // namespace
}  // namespace zorvscripting
