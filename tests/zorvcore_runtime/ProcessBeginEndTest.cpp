/*
 * These tests announce the begin and the end of the process to registrants and check what they are
 * told and in what order. A registrant gets the parameters as an array that it searches with
 * FindParameter. Begin counts once, and after it either the normal end or the fast exit is
 * announced, whichever comes first. That progress is kept for the whole process, so the fixture
 * resets it before and after a test.
 */
#include <zorvcore/ProcessBeginEnd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zorvcore/Assert.h>

namespace {

using namespace zorvcore::config;
using detail::Parameter;

class ProcessBeginEndTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetProcessNotificationsForTesting(); }
  void TearDown() override { ResetProcessNotificationsForTesting(); }
};

TEST_F(ProcessBeginEndTest, RegistrantsGetCopiedParametersAtBeginAndEndInReverse) {
  std::vector<std::string> events;
  std::string shortName = "MyApp";
  std::string headlessAtEnd;
  ProcessBeginEndNotificationRegistrar first(
      [&](const Parameter* parameters) {
        const Parameter* name = FindParameter(parameters, kAppShortName);
        // ASSERT_NE returns only from this lambda, so the test goes on, but the null pointer is
        // not read.
        ASSERT_NE(name, nullptr);
        events.push_back(std::string("first begin ") + name->stringValue);
      },
      [&](const Parameter* parameters) {
        const Parameter* headless = FindParameter(parameters, kAppIsHeadless);
        events.push_back(std::string("first end ") + (headless && headless->boolValue ? "headless" : "?"));
      },
      nullptr);
  ProcessBeginEndNotificationRegistrar second(
      [&](const Parameter* parameters) {
        EXPECT_EQ(FindParameter(parameters, "zorvappsupport.EnableShutdownAnalytics"), nullptr);
        // The list holds this name twice, with 3 and then 9, and the lookup gives the first.
        EXPECT_EQ(FindParameter(parameters, kAppMajorVersion)->uint32Value, 3u);
        events.push_back("second begin");
      },
      [&](const Parameter*) { events.push_back("second end"); }, [&](const Parameter*) { events.push_back("fast"); });

  // The entry without a name must not end the search, since the headless flag and the version come
  // after it.
  const std::vector<Parameter> parameters = {
      {kAppShortName, detail::kParameterString, false, 0, shortName.c_str()},
      {nullptr, detail::kParameterString, false, 0, "unnamed"},
      {kAppIsHeadless, detail::kParameterBool, true, 0, nullptr},
      {kAppMajorVersion, detail::kParameterUInt32, false, 3, nullptr},
      {kAppMajorVersion, detail::kParameterUInt32, false, 9, nullptr},
  };
  NotifyProcessBegin(parameters);
  shortName = "changed";  // the registrants keep their own copy
  NotifyProcessEnd();
  NotifyProcessFastExit();  // the end was announced already
  EXPECT_EQ(events, (std::vector<std::string>{"first begin MyApp", "second begin", "second end", "first end headless"}));
  EXPECT_EQ(FindParameter(nullptr, kAppShortName), nullptr);
}

TEST_F(ProcessBeginEndTest, FastExitReplacesTheEndAndExtraParametersAreReported) {
  std::vector<std::string> events;
  std::size_t named = 0;
  ProcessBeginEndNotificationRegistrar registrar(
      [&](const Parameter* parameters) {
        // Adds up over calls, so a second begin that reached the registrant would push the sum
        // past kParameterCount.
        for (std::size_t index = 0; index < kParameterCount; ++index) named += parameters[index].name != nullptr;
      },
      [&](const Parameter*) { events.push_back("end"); }, [&](const Parameter*) { events.push_back("fast"); });
  std::vector<std::string> names;
  // The names are complete before pointers to them are taken, because a growing vector may move
  // its strings.
  for (int index = 0; index < 20; ++index) names.push_back("p" + std::to_string(index));
  std::vector<Parameter> parameters;
  for (const auto& name : names) parameters.push_back({name.c_str(), detail::kParameterBool, true, 0, nullptr});
  zorvcore::debug::ScAssertCapture asserts;
  NotifyProcessBegin(parameters);
  NotifyProcessBegin(parameters);
  EXPECT_EQ(asserts.Count(), 3u);  // too many, twice; begun already
  EXPECT_EQ(named, kParameterCount);
  NotifyProcessFastExit();
  // The fast exit took the place of the end, so "end" is not logged.
  NotifyProcessEnd();
  EXPECT_EQ(events, std::vector<std::string>{"fast"});
}

}  // namespace
