/*
 * These tests run named initializers through registration, initialization and shutdown, and check
 * the order, the failures and the notifications that result. Registrars made with Add write to a
 * shared log as their hooks run, so a test can compare one list of strings with the order it
 * expects. RunInitializers decides that order from the prerequisites and returns the names that
 * succeeded, and RunShutdown walks it backwards. The registry and the app state belong to the
 * process, so the fixture empties both around a test, and registrars have to exist before the run
 * that is to pick them up.
 */
#include <zorvcore/InitializerRegistrar.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zorvcore/AppState.h>
#include <zorvcore/Assert.h>
#include <zorvcore/Errors.h>
#include <zorvcore/SafeMessageListener.h>

namespace {

using namespace zorvcore::config;
namespace appstate = zorvcore::appstatemanager;

class InitializerRegistrarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    appstate::ResetAppStatesForTesting();
    RunInitializers();  // the registrars of the process, so that each test sees only its own
  }
  void TearDown() override {
    // The registrars go while mLog and mNames, which their hooks point into, still exist.
    mRegistrars.clear();
    RunShutdown();
    ResetInitializersForTesting();
    appstate::ResetAppStatesForTesting();
  }

  // A registrar that logs its hooks as "init:name", "shutdown:name", "register:name".
  InitializerRegistrar& Add(const std::string& name, std::vector<Prerequisite> prerequisites = {},
                            bool succeeds = true, std::uint32_t flags = 4) {
    // The string gets its own heap allocation because the registrar is given its c_str(). A string
    // held directly in the vector could move when the vector grows, and the pointer would dangle.
    mNames.push_back(std::make_unique<std::string>(name));
    const std::string* stored = mNames.back().get();
    // The hooks capture the stored pointer, not the parameter, since the caller's name is often a
    // temporary that is gone before they run.
    mRegistrars.push_back(std::make_unique<InitializerRegistrar>(
        stored->c_str(), flags,
        [this, stored, succeeds] {
          // This is logged before the result is returned, so an "init:" entry shows that the hook
          // was called, not that it succeeded.
          mLog.push_back("init:" + *stored);
          return succeeds;
        },
        [this, stored] { mLog.push_back("shutdown:" + *stored); },
        [this, stored] { mLog.push_back("register:" + *stored); }, std::move(prerequisites)));
    return *mRegistrars.back();
  }

  std::vector<std::string> mLog;
  std::vector<std::unique_ptr<std::string>> mNames;
  // Declared last, so that the registrars are destroyed before the names and the log.
  std::vector<std::unique_ptr<InitializerRegistrar>> mRegistrars;
};

// An exception_ptr gives no direct access to its exception, so it is rethrown and caught to read
// the message. The pointer must not be null, and an exception not derived from std::exception
// passes on to the caller.
std::string ErrorOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& exception) {
    return exception.what();
  }
}

TEST_F(InitializerRegistrarTest, RunsAfterPrerequisitesRegistrationFirstAndShutsDownInReverse) {
  // Added in the reverse of the order needed, so that plain insertion order would fail the test.
  Add("test.c", {"test.b"});
  // A prerequisite with 0 may be absent: test.absent is never registered and test.b still runs. A
  // bare name is required, as the "missing" case below shows.
  Add("test.b", {{1, "test.a"}, {0, "test.absent"}});
  Add("test.a");
  EXPECT_EQ(RunInitializers(), (std::vector<std::string>{"test.a", "test.b", "test.c"}));
  // Registration is a pass of its own: the three register hooks finish before the first init hook
  // starts, and both passes follow the prerequisites.
  EXPECT_EQ(mLog, (std::vector<std::string>{"register:test.a", "register:test.b", "register:test.c", "init:test.a",
                                            "init:test.b", "init:test.c"}));
  mLog.clear();
  EXPECT_TRUE(RunInitializers().empty());  // nothing new
  RunShutdown();
  EXPECT_EQ(mLog, (std::vector<std::string>{"shutdown:test.c", "shutdown:test.b", "shutdown:test.a"}));
}

struct OrderingErrorCase {
  const char* description;
  // A vector of pairs, because a map could not hold the same name twice as the "duplicate" case
  // needs.
  std::vector<std::pair<std::string, std::vector<Prerequisite>>> registrars;
  std::vector<std::string> expectedInMessage;
};

TEST_F(InitializerRegistrarTest, OrderingErrorsNameTheirRegistrarsAndRunNothing) {
  const OrderingErrorCase cases[] = {
      {"cycle", {{"test.x", {"test.y"}}, {"test.y", {"test.z"}}, {"test.z", {"test.x"}}},
       {"cycle", "\"test.x\"", "\"test.y\"", "\"test.z\""}},
      {"self", {{"test.self", {"test.self"}}}, {"cycle", "\"test.self\" -> \"test.self\""}},
      {"missing", {{"test.needy", {"test.nowhere"}}}, {"\"test.needy\" requires \"test.nowhere\""}},
      {"duplicate", {{"test.twice", {}}, {"test.twice", {}}}, {"two initializers are named \"test.twice\""}},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.description);
    for (const auto& [name, prerequisites] : testCase.registrars) Add(name, prerequisites);
    try {
      RunInitializers();
      // ADD_FAILURE does not leave the test, so the cleanup at the end of the loop still runs for
      // this case.
      ADD_FAILURE() << "no error";
    } catch (const zorvcore::zorv_exception& error) {
      for (const auto& text : testCase.expectedInMessage) EXPECT_NE(std::string(error.what()).find(text), std::string::npos) << error.what();
    }
    // Not even a register hook has run, so the order is settled before the first hook is called.
    EXPECT_TRUE(mLog.empty());
    // Without this the next case would still contain the faulty registrars of this one. They go
    // before the names they point to.
    mRegistrars.clear();
    mNames.clear();
  }
}

TEST_F(InitializerRegistrarTest, FailureSkipsDependentsAndReportsToWaiters) {
  Add("test.broken", {}, false);
  Add("test.dependent", {"test.broken"});
  // The 0 forgives a prerequisite that is absent, not one that failed: test.optional is skipped
  // just like test.dependent.
  Add("test.optional", {{0, "test.broken"}});
  Add("test.fine");
  std::vector<std::string> failures;
  // The waiter asks about test.dependent, which never runs, yet the error it gets names
  // test.broken, where the failure began.
  ExecuteOnInitializationCompleted(
      "test.dependent", [] { ADD_FAILURE() << "completed"; },
      [&failures](std::exception_ptr error) { failures.push_back(ErrorOf(error)); });
  zorvcore::debug::ScAssertCapture asserts;
  EXPECT_EQ(RunInitializers(), std::vector<std::string>{"test.fine"});
  EXPECT_TRUE(asserts.Contains("test.broken"));
  // Fatal, because failures[0] is read next.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("\"test.broken\" failed"), std::string::npos);
  EXPECT_EQ(std::count(mLog.begin(), mLog.end(), "init:test.dependent"), 0);
  EXPECT_EQ(std::count(mLog.begin(), mLog.end(), "init:test.optional"), 0);
  EXPECT_FALSE(IsInitializationCompleted("test.broken"));
  EXPECT_TRUE(IsInitializationCompleted("test.fine"));
}

TEST_F(InitializerRegistrarTest, CompletionCallbackRunsAtOnceOrOnCompletion) {
  Add("test.later");
  int calls = 0;
  // The result tells whether the request was settled during the call: false here, as the callback
  // is kept until test.later completes, and true below, where it runs at once.
  EXPECT_FALSE(ExecuteOnInitializationCompleted("test.later", [&calls] { ++calls; }));
  EXPECT_EQ(calls, 0);
  RunInitializers();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(ExecuteOnInitializationCompleted("test.later", [&calls] { ++calls; }));
  EXPECT_EQ(calls, 2);
  RunShutdown();
  bool failed = false;
  // After shutdown the name no longer counts as completed, so the failure callback runs at once.
  // The result is still true because nothing is left waiting.
  EXPECT_TRUE(ExecuteOnInitializationCompleted("test.later", [] {}, [&failed](std::exception_ptr) { failed = true; }));
  EXPECT_TRUE(failed);
}

TEST_F(InitializerRegistrarTest, DeferredRegistrarWaitsForAppRunningAfterItsListeners) {
  Add("test.deferred", {}, true, kInitializerDeferredUntilAppRunning);
  // This one has ordinary flags, but it has to wait as well, since its prerequisite is deferred.
  // The 0 does not let it run ahead of a registrar that is present.
  Add("test.after-deferred", {{0, "test.deferred"}});
  Add("test.now");
  zorvcore::messaging::SafeMessageListener listener(appstate::GetStationID(), [this](appstate::AppState state) {
    mLog.push_back("state:" + std::to_string(state));
  });
  EXPECT_EQ(RunInitializers(), std::vector<std::string>{"test.now"});
  EXPECT_FALSE(IsInitializationCompleted("test.after-deferred"));
  appstate::SetState(appstate::kInitialized);
  EXPECT_FALSE(IsInitializationCompleted("test.deferred"));
  // Drops the entries of the first run and of kInitialized, so that only the effects of
  // kAppRunning are compared.
  mLog.clear();
  appstate::SetState(appstate::kAppRunning);
  EXPECT_EQ(mLog, (std::vector<std::string>{"state:3", "init:test.deferred", "init:test.after-deferred"}));
}

TEST_F(InitializerRegistrarTest, NotificationsFollowTheMatchingNames) {
  Add("test.watched");
  Add("other.unwatched");
  std::vector<std::string> seen;
  // Subscribing after Add still catches "registered", because that status is announced by
  // RunInitializers and not by the registrar's constructor.
  const auto registration = RegisterNotificationForRegex(
      "test\\..*", [&seen](const std::string& name, EInitializerStatusFlags status) {
        seen.push_back(name + " " + Convert(status));
      });
  RunInitializers();
  RunShutdown();
  UnregisterNotification(registration);
  EXPECT_EQ(seen, (std::vector<std::string>{"test.watched registered", "test.watched starting",
                                            "test.watched succeeded", "test.watched shutting-down",
                                            "test.watched shut-down"}));
  zorvcore::debug::ScAssertCapture asserts;
  // An unclosed group is no valid regex. It is reported by an assert and the id 0, not by an
  // exception.
  EXPECT_EQ(RegisterNotificationForRegex("(", [](const std::string&, EInitializerStatusFlags) {}), 0u);
  EXPECT_EQ(asserts.Count(), 1u);
}

TEST_F(InitializerRegistrarTest, WaitUntilDoneFromAHookForSomethingPendingFailsInsteadOfHanging) {
  // Both flags start opposite to what is expected, so the test also fails if the hook never runs.
  bool registrationDone = false;
  bool selfDone = true;
  zorvcore::debug::ScAssertCapture asserts;
  const InitializerRegistrar waiting(
      "test.waiting", 4,
      [&] {
        registrationDone = WaitUntilDone({"Registration"});
        // The hook waits for its own registrar, which cannot finish before the hook returns. The
        // wait gives up with false and the single assert counted below.
        selfDone = WaitUntilDone({"test.waiting"});
        return true;
      },
      nullptr, nullptr);
  RunInitializers();
  EXPECT_TRUE(registrationDone);
  EXPECT_FALSE(selfDone);
  EXPECT_EQ(asserts.Count(), 1u);
  EXPECT_TRUE(WaitUntilDone({"test.waiting", "Initialization"}, 0));
}

// An exception that leaves the function becomes an assert with its text and a false result, and
// does not reach the caller.
TEST_F(InitializerRegistrarTest, ExecuteTopLevelFunctionReportsWhatItCatches) {
  zorvcore::debug::ScAssertCapture asserts;
  EXPECT_TRUE(ExecuteTopLevelFunction([] {}));
  EXPECT_FALSE(ExecuteTopLevelFunction([] { throw std::runtime_error("escaped"); }));
  EXPECT_TRUE(asserts.Contains("escaped"));
}

}  // namespace
