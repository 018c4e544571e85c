// zorvhost --script=FILE: the sample host runs a script file once the application runs; a script error goes to
// stderr with its file and line and makes the exit status non-zero.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "HostRun.h"
#include "TestEnvironment.h"

namespace {

using zorvtest::HostRun;

HostRun RunHost(const std::string& scriptPath) { return zorvtest::RunHost({"--script=" + scriptPath}); }

std::string WriteScript(const char* name, const char* text) {
  const auto path = zorvtest::TestEnvironment::Root() / name;
  std::ofstream(path) << text;
  return path.string();
}

TEST(HostScript, RunsTheAnalyticsDemoAfterTheApplicationRuns) {
  const char* source = std::getenv("ZORV_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const auto run = RunHost(std::string(source) + "/host/scripts/analytics-demo.js");
  EXPECT_EQ(run.status, 0) << run.err;
  const auto running = run.out.find("app state 3 app-running-state");
  const auto logged = run.out.find("logging the event: true\nlogging it again: true\n");
  const auto caught = run.out.find("format error caught: SDMIsLowerSnakeCase(scope)\n");
  const auto upTime = run.out.find("the host has been running for ");
  const auto quitting = run.out.find("app state 4 prepare-to-quit-state");
  ASSERT_NE(running, std::string::npos) << run.out;
  ASSERT_NE(logged, std::string::npos) << run.out;
  ASSERT_NE(caught, std::string::npos) << run.out;
  ASSERT_NE(upTime, std::string::npos) << run.out;
  EXPECT_LT(running, logged);
  EXPECT_LT(upTime, quitting);
  EXPECT_EQ(run.err, "");
}

TEST(HostScript, TheProgressDemoHearsItsEventsBeforeTheHostQuits) {
  const char* source = std::getenv("ZORV_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const auto run = RunHost(std::string(source) + "/host/scripts/progress-demo.js");
  EXPECT_EQ(run.status, 0) << run.err;
  const auto asked = run.out.find("cancel asked: true\n");
  const auto added = run.out.find("category added: demo.exports\n");
  // Cancelling also sets the run state, a value change of its own with the last status text.
  const auto heard = run.out.find(
      "progress: encoding 25\nprogress: muxing 50\nprogress: muxing 50\ncancelled: Export movie\n");
  const auto quitting = run.out.find("app state 4 prepare-to-quit-state");
  ASSERT_NE(asked, std::string::npos) << run.out;
  ASSERT_NE(added, std::string::npos) << run.out;
  ASSERT_NE(heard, std::string::npos) << run.out;
  EXPECT_LT(asked, heard);
  EXPECT_LT(heard, quitting);
  EXPECT_EQ(run.err, "");
}

TEST(HostScript, AScriptErrorGoesToStderrWithFileAndLineAndFailsTheRun) {
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {WriteScript("throws.js", "print('before');\nthrow new Error('script failed');\n"),
       "throws.js:2: Error: script failed\n"},
      {WriteScript("bad_argument.js", "var e = new SDMEvent('wf', 'sc', 'type', 'subtype');\ne.addValue();\n"),
       "bad_argument.js:2: TypeError: SDMEvent.addValue: parameter 1 \"value\" is missing\n"},
      {WriteScript("syntax.js", "var = ;\n"), "syntax.js:1: SyntaxError"},
      {(zorvtest::TestEnvironment::Root() / "missing.js").string(), "missing.js:0: no such script file\n"},
  };
  for (const auto& c : cases) {
    const auto run = RunHost(c.path);
    EXPECT_EQ(run.status, 1) << c.path;
    EXPECT_NE(run.err.find("zorvhost: script error: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    // The host still shuts down in order.
    EXPECT_NE(run.out.find("app state 9 will-terminate-initializers"), std::string::npos) << run.out;
  }
}

// A script that never ends stops at the [debug] entry zorvscripting.script.timeout.ms: a script error at the
// line it ran, and the host closes in order.
TEST(HostScript, AScriptPastItsTimeOutFailsAtItsLineAndTheHostClosesInOrder) {
  const auto settings = zorvtest::TestEnvironment::Root() / "timeout.settings";
  std::ofstream(settings) << "[debug]\nzorvscripting.script.timeout.ms=300\n";
  const auto script = WriteScript("spins.js", "print('spinning');\nfor (var i = 0;; ++i) {}\n");
  const auto run = zorvtest::RunHost({"--settings=" + settings.string(), "--script=" + script});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("zorvhost: script error: " + script + ":2: script timed out\n"), std::string::npos)
      << run.err;
  EXPECT_NE(run.out.find("spinning\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("app state 9 will-terminate-initializers"), std::string::npos) << run.out;
}

// A close request while a script runs interrupts it (the host's own time-out of 60 s is far off); the host
// then closes in order and reports the script as failed.
TEST(HostScript, ACloseRequestInterruptsTheRunningScript) {
  const auto script = WriteScript("loops.js", "print('looping');\nwhile (true) {\n  try { for (;;) {} } catch (e) {}\n}\n");
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    zorvtest::StartedHost host({"--script=" + script},
                               zorvtest::TestEnvironment::Root() / ("loops-" + std::to_string(signal) + ".out"));
    ASSERT_TRUE(host.WaitForOutput("looping\n")) << host.Output();
    host.Signal(signal);
    EXPECT_EQ(host.Wait(), "status 1") << host.Output();
    const std::string output = host.Output();
    for (const std::string& text : {"zorvhost: script error: " + script + ":3: script interrupted\n",
                                    std::string("zorvhost: close requested\n"),
                                    std::string("app state 9 will-terminate-initializers"),
                                    std::string("zorvhost: static objects destroyed")}) {
      EXPECT_NE(output.find(text), std::string::npos) << text << "\n" << output;
    }
  }
}

}  // namespace
