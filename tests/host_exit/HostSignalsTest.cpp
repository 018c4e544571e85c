// Close requests that zorvhost cannot answer in order: while a console command hangs the main thread, a second
// request ends the host at once, and without one the host ends itself 5 s after the first; either way with
// 128 + the signal's number.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "HostRun.h"
#include "TestEnvironment.h"

namespace {

using zorvtest::StartedHost;

struct SignalCase {
  std::vector<int> signals;  // the second is sent once the host has taken the first
  std::string ending;
  std::string says;
};

TEST(HostSignals, AHostThatCannotCloseInOrderEndsWith128PlusTheSignal) {
  const SignalCase cases[] = {
      {{SIGTERM}, "status 143", "zorvhost: not closing after 5 s (SIGTERM): ending now with status 143\n"},
      {{SIGTERM, SIGINT}, "status 130", "zorvhost: asked again to close (SIGINT): ending now with status 130\n"},
      {{SIGINT, SIGHUP}, "status 129", "zorvhost: asked again to close (SIGHUP): ending now with status 129\n"},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending);
    StartedHost host({"console.run=fault.hang"},
                     zorvtest::TestEnvironment::Root() / ("hang-" + std::to_string(++number) + ".out"));
    ASSERT_TRUE(host.WaitForOutput("Running Command: fault.hang\n")) << host.Output();
    for (std::size_t i = 0; i < c.signals.size(); ++i) {
      host.Signal(c.signals[i]);
      if (i == 0) {
        ASSERT_TRUE(host.WaitForOutput(": closing; a second close request ends the host at once\n")) << host.Output();
      }
    }
    EXPECT_EQ(host.Wait(), c.ending) << host.Output();
    const std::string output = host.Output();
    EXPECT_NE(output.find(c.says), std::string::npos) << output;
    EXPECT_EQ(output.find("zorvhost: static objects destroyed"), std::string::npos) << output;
  }
}

}  // namespace
