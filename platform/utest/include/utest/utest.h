#pragma once
// The test framework shared by the library's self-test cases and the host: googletest and googlemock built
// as shared libraries, so every registration made while a library loads lands in one process-wide registry.

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace utest {

// Base of every self-test fixture.
class TestBase : public ::testing::Test {};

// Registers `body` as test `name` of `suite` (suite names may be dotted, as "zorvappsupport.TestPresets").
// Meant for static initialization; returns true so it can initialize a namespace-scope constant.
bool RegisterTestCase(const char* suite, const char* name, const char* file, int line,
                      std::function<void()> body);

// "Suite.Name" of every registered test, in registration order.
std::vector<std::string> ListTests();

// "Suite.Name" of every registered test that RunTests(selection) would run, in registration order; empty for a
// selection that matches no test.
std::vector<std::string> MatchingTests(const std::string& selection);

struct RunResult {
  int ran = 0;
  int failed = 0;
  bool anyRun = false;  // false until a run happened in this process
};

// Runs the tests chosen by `selection`: "all", a suite name (or the last part of a dotted one: "SDMEvent" runs
// "zorvappsupport.analytics.SDMEvent"), a full "Suite.Name", or a googletest filter
// pattern. Returns the result of this run; it is also kept as the result of the last run.
RunResult RunTests(const std::string& selection);
// Sums of every run in this process (a command line may run several selections one after another).
RunResult CombinedResult();

}  // namespace utest

#define UTEST_CONCAT_INNER_(a, b) a##b
#define UTEST_CONCAT_(a, b) UTEST_CONCAT_INNER_(a, b)

// UTEST("dotted.suite", Name) { body }: a self-test with a suite name that need not be an identifier.
#define UTEST(suite, name)                                                                        \
  static void UTEST_CONCAT_(utestBody_, name)();                                                  \
  [[maybe_unused]] static const bool UTEST_CONCAT_(utestRegistered_, name) =                      \
      ::utest::RegisterTestCase(suite, #name, __FILE__, __LINE__, &UTEST_CONCAT_(utestBody_, name)); \
  static void UTEST_CONCAT_(utestBody_, name)()
