// The update-available client against a scripted peer application, through the in-process broker.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <zorvcore/Assert.h>
#include <zorvcore/Json.h>
#include <zorvcore/Log.h>
#include <zorvcore/Trace.h>
#include <zorvtessorsupport/TestPeer.h>

#include "FreshProcess.h"
#include "WaitUntil.h"
#include "zorvappsupport/tessor/UpdateAvailable.h"

namespace {

using zorvappsupport::updateavailable::CheckUpdateAvailable;
using zorvappsupport::updateavailable::TerminateUpdateAvailableTessorClient;
using zorvcore::utility::ImmutableString;
using zorvtessorsupport::TestAnswer;
using zorvtessorsupport::TestPeer;

// The peer registers under the request id, and an answer has to carry the response id; any other
// id is reported as an unexpected message type.
const ImmutableString kRequestID("tessor.SuiteMessage.bnox.apps.checkForAppUpdate");
const ImmutableString kResponseID("tessor.SuiteMessage.qelproduct.apps.checkForAppUpdateResponse");
constexpr const char* kChannel = "zorvappsupport.UpdateAvailableTessorClient";

// The three arguments of one completion call as plain values. The defaulted equality lets a test
// compare a whole list of calls at once, which checks their number as well as their content.
struct Outcome {
  bool available;
  std::string version;
  std::string build;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Lets GoogleTest print both sides of a failed comparison. It has to be in the namespace of
// Outcome to be found.
std::ostream& operator<<(std::ostream& stream, const Outcome& outcome) {
  return stream << "(" << outcome.available << ", \"" << outcome.version << "\", \"" << outcome.build << "\")";
}

// Every call of one completion function.
class Calls {
 public:
  // The returned function keeps a pointer to this object, so the object must outlive any answer
  // that can still arrive. Answers may come on other threads, hence the lock around the append.
  zorvappsupport::updateavailable::UpdateAvailableCompletion Completion() {
    return [this](bool available, const ImmutableString& version, const ImmutableString& build) {
      std::lock_guard lock(mMutex);
      mCalls.push_back({available, std::string(version.AsStringView()), std::string(build.AsStringView())});
    };
  }
  // Returns a copy made under the lock, so a caller can compare it while another thread is still
  // adding calls.
  std::vector<Outcome> Get() const {
    std::lock_guard lock(mMutex);
    return mCalls;
  }
  std::size_t Count() const { return Get().size(); }

 private:
  mutable std::mutex mMutex;
  std::vector<Outcome> mCalls;
};

// Sets nothing but the parameters. Tests that need an error text, another id, several copies or
// another thread change those fields afterwards.
TestAnswer Answer(std::string json) {
  TestAnswer answer;
  answer.parametersJSON = zorvcore::Std8ToUTF8String(json);
  return answer;
}

// Collects structured log records for the tests. Records may arrive after the call that caused
// them has returned, so both methods lock and the reader waits for the count to grow.
class RecordingLogger : public zorvcore::logging::IStructuredLogger {
 public:
  void Log(std::shared_ptr<zorvcore::logging::LogMessage> record) override {
    std::lock_guard lock(mMutex);
    mRecords.push_back(std::move(record));
  }
  std::vector<std::shared_ptr<zorvcore::logging::LogMessage>> Records() const {
    std::lock_guard lock(mMutex);
    return mRecords;
  }

 private:
  mutable std::mutex mMutex;
  std::vector<std::shared_ptr<zorvcore::logging::LogMessage>> mRecords;
};

// Registers the scripted peer for the length of one test, since GoogleTest builds a new fixture
// object each time. Tests that need no peer, or a process of their own, do not use this fixture.
class UpdateAvailableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no check is sent without a
    // peer to answer it.
    ASSERT_TRUE(mPeer.IsRegistered());
    // The tests read this channel through ScTraceCapture, so its level is raised first. TearDown
    // clears the levels so that the setting does not reach the next test.
    zorvcore::debug::SetTraceLevel(kChannel, 6);
  }
  void TearDown() override { zorvcore::debug::ClearTraceLevels(); }

  TestPeer mPeer{kRequestID};
  Calls mCalls;
};

TEST_F(UpdateAvailableTest, SendsTheProductCodeAndVersionAsStrings) {
  // A silent answer leaves the request pending, so the test can look at what was sent and also
  // expect that the completion was not called.
  TestAnswer silent;
  silent.silent = true;
  mPeer.Script(silent);
  ASSERT_TRUE(CheckUpdateAvailable(mCalls.Completion()));
  const auto requests = mPeer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].responseMessageID, kResponseID);
  const auto parameters = zorvcore::serialization::JSONParse(requests[0].parametersJSON);
  ASSERT_TRUE(parameters);
  for (const char* key : {"vekcode", "durur-version"}) {
    const auto value = zorvcore::serialization::GetVariantInObject(parameters, key);
    ASSERT_TRUE(value) << key;
    // Given a pointer, any_cast returns null for another type instead of throwing, so a value sent
    // as a number fails here under the name of its key.
    EXPECT_NE(std::any_cast<zorvcore::UTF8String>(value.get()), nullptr) << key;
  }
  EXPECT_EQ(mCalls.Count(), 0u);
}

// Each row: what the peer answers (synchronously), and the one call of the completion it must cause.
TEST_F(UpdateAvailableTest, ReadsTheAnswerTable) {
  // Only the exact string "yes" means available: "Yes", "true", a boolean, a number or a missing
  // key all give false, while the versions are still read. A version that is not a string reads as
  // empty, so the numbers 2.1 and 45 give {true, "", ""}.
  const struct {
    const char* json;
    Outcome expected;
  } cases[] = {
      {R"({"update-available":"yes","update-durur-version":"2.1","update-build-version":"45"})", {true, "2.1", "45"}},
      {R"({"update-available":"Yes","update-durur-version":"2.1","update-build-version":"45"})", {false, "2.1", "45"}},
      {R"({"update-available":"true","update-durur-version":"2.1","update-build-version":"45"})", {false, "2.1", "45"}},
      {R"({"update-durur-version":"2.1","update-build-version":"45"})", {false, "2.1", "45"}},
      {R"({"update-available":true,"update-durur-version":"2.1","update-build-version":"45"})", {false, "2.1", "45"}},
      {R"({"update-available":1,"update-durur-version":"2.1","update-build-version":"45"})", {false, "2.1", "45"}},
      {R"({"update-available":"yes","update-durur-version":2.1,"update-build-version":45})", {true, "", ""}},
      {R"({})", {false, "", ""}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.json);
    // A new recorder for each row, so that the list compared below holds the calls of this row
    // alone.
    Calls calls;
    zorvcore::debug::ScTraceCapture traces;
    mPeer.Script(Answer(row.json));
    ASSERT_TRUE(CheckUpdateAvailable(calls.Completion()));
    EXPECT_EQ(calls.Get(), std::vector<Outcome>{row.expected});
    // A field of the wrong type has to be handled as a normal case, without going through the
    // exception path, which would leave a trace.
    EXPECT_EQ(traces.Text(kChannel).find("exception"), std::string::npos);
  }
}

TEST_F(UpdateAvailableTest, ADuplicateAnswerCallsNothing) {
  TestAnswer answer = Answer(R"({"update-available":"yes","update-durur-version":"2.1","update-build-version":"45"})");
  // The first copy ends the request, so the second finds no completion to call and one outcome is
  // recorded.
  answer.copies = 2;
  mPeer.Script(answer);
  ASSERT_TRUE(CheckUpdateAvailable(mCalls.Completion()));
  EXPECT_EQ(mCalls.Get(), (std::vector<Outcome>{{true, "2.1", "45"}}));
}

TEST_F(UpdateAvailableTest, ParametersThatAreNoObjectAreLoggedAndTraced) {
  auto logger = std::make_shared<RecordingLogger>();
  auto previous = zorvcore::logging::SetStructuredLogger(logger);
  // Two valid JSON texts that are not objects and one text that is not JSON. All three must end in
  // the same bad_any_cast report and still complete once with {false, "", ""}.
  for (const char* json : {R"(["yes"])", R"("yes")", "not json at all"}) {
    SCOPED_TRACE(json);
    Calls calls;
    zorvcore::debug::ScTraceCapture traces;
    // The logger is shared by the three rounds, so each round waits for one record more than it
    // started with, not for a fixed number.
    const std::size_t logged = logger->Records().size();
    mPeer.Script(Answer(json));
    ASSERT_TRUE(CheckUpdateAvailable(calls.Completion()));
    EXPECT_EQ(calls.Get(), (std::vector<Outcome>{{false, "", ""}}));
    EXPECT_NE(traces.Text(kChannel).find("UpdateAvailableTessorClient caught a std::bad_any_cast exception parsing "
                                         "response JSON, exception: \"bad any_cast\""),
              std::string::npos);
    ASSERT_TRUE(zorvtest::WaitUntil([&] { return logger->Records().size() >= logged + 1; }));
    const auto record = logger->Records().back();
    EXPECT_EQ(record->level, 4);
    EXPECT_EQ(record->channel, kChannel);
    EXPECT_EQ(record->message, "UpdateAvailableTessorClient caught a std::bad_any_cast exception parsing response JSON");
    EXPECT_EQ(record->values[0].Name(), "exception");
  }
  zorvcore::logging::SetStructuredLogger(previous);
}

// An answer with an error text or another message id is reported, and its request still ends once.
TEST_F(UpdateAvailableTest, AnErrorOrAWrongIdAssertsThenCompletesOnce) {
  // Both answers below carry this good body, so the expected {false, "", ""} can come only from
  // the error text or the wrong id.
  const std::string valid = R"({"update-available":"yes","update-durur-version":"2.1","update-build-version":"45"})";
  TestAnswer withError = Answer(valid);
  withError.error = zorvcore::Std8ToUTF8String("peer failed");
  TestAnswer wrongID = Answer(valid);
  wrongID.responseMessageID = ImmutableString("tessor.SuiteMessage.other");
  for (const auto& [answer, expected] : {std::pair{withError, "inTessorError.empty()"},
                                         std::pair{wrongID, "UpdateAvailableTessorClient received an unexpected "
                                                            "message type: tessor.SuiteMessage.other"}}) {
    SCOPED_TRACE(expected);
    Calls calls;
    zorvcore::debug::ScAssertCapture asserts;
    TestAnswer twice = answer;
    // The first copy is reported and completes the request; the second must not complete it again.
    twice.copies = 2;
    mPeer.Script(twice);
    ASSERT_TRUE(CheckUpdateAvailable(calls.Completion()));
    EXPECT_TRUE(asserts.Contains(expected));
    EXPECT_EQ(calls.Get(), (std::vector<Outcome>{{false, "", ""}}));
  }
}

TEST_F(UpdateAvailableTest, AnAnswerForAnotherRequestCallsNothing) {
  TestAnswer answer = Answer(R"({"update-available":"yes"})");
  // A fresh id matches no pending request, so the "yes" has no completion to reach.
  answer.requestID = zorvcore::utility::Guid::CreateUnique();
  mPeer.Script(answer);
  ASSERT_TRUE(CheckUpdateAvailable(mCalls.Completion()));
  EXPECT_EQ(mCalls.Count(), 0u);
}

TEST_F(UpdateAvailableTest, TwoChecksCarryTwoIdsAndEachAnswerFindsItsOwnCompletion) {
  TestAnswer silent;
  silent.silent = true;
  // Two checks follow, so two silent answers are scripted; both requests then stay open until the
  // test answers them by hand.
  mPeer.Script(silent);
  mPeer.Script(silent);
  Calls first;
  Calls second;
  ASSERT_TRUE(CheckUpdateAvailable(first.Completion()));
  ASSERT_TRUE(CheckUpdateAvailable(second.Completion()));
  const auto requests = mPeer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The id is what ties an answer to its completion, so two open requests must not share one.
  EXPECT_NE(requests[0].requestID, requests[1].requestID);
  // Answered in the other order, each with versions of its own.
  mPeer.ResponderOf(1)->Respond(kResponseID, zorvcore::AsUTF8View(R"({"update-available":"yes","update-durur-version":"2"})"));
  mPeer.ResponderOf(0)->Respond(kResponseID, zorvcore::AsUTF8View(R"({"update-available":"no","update-durur-version":"1"})"));
  EXPECT_EQ(first.Get(), (std::vector<Outcome>{{false, "1", ""}}));
  EXPECT_EQ(second.Get(), (std::vector<Outcome>{{true, "2", ""}}));
}

TEST_F(UpdateAvailableTest, AnswersFromOtherThreadsArriveOnce) {
  const std::string json = R"({"update-available":"yes","update-durur-version":"3.0","update-build-version":"7"})";
  // Runs the same exchange with the answer coming from each of the two background threads. The
  // short delay makes it likely that the check has returned before the answer arrives.
  for (auto thread : {TestAnswer::Thread::kDeliveryThread, TestAnswer::Thread::kOwnThread}) {
    Calls calls;
    TestAnswer answer = Answer(json);
    answer.thread = thread;
    answer.delay = std::chrono::milliseconds{5};
    answer.copies = 2;
    mPeer.Script(answer);
    ASSERT_TRUE(CheckUpdateAvailable(calls.Completion()));
    // The wait ends at the first call. The comparison after it would fail if the second copy had
    // added another by then.
    ASSERT_TRUE(zorvtest::WaitUntil([&] { return calls.Count() == 1; }));
    EXPECT_EQ(calls.Get(), (std::vector<Outcome>{{true, "3.0", "7"}}));
  }
}

// Uses plain TEST, so no fixture peer is registered and the send has nobody to receive it. False
// is the whole answer to the caller: the completion is not called as well.
TEST(UpdateAvailableWithoutPeer, ARefusedSendReturnsFalseAndCallsNothing) {
  Calls calls;
  EXPECT_FALSE(CheckUpdateAvailable(calls.Completion()));
  EXPECT_EQ(calls.Count(), 0u);
}

// Termination is for good, so each of these runs in a process of its own.
const bool kTerminateBeforeCheck = zorvtest::RegisterFreshProcessBody(
    "TerminateBeforeAnyCheck", [](const std::filesystem::path&) -> std::string {
      zorvcore::debug::SetTraceLevel(kChannel, 6);
      zorvcore::debug::ScTraceCapture traces;
      TerminateUpdateAvailableTessorClient();
      // The returned text is what the parent test compares. If a client was made, its traces come
      // back instead and show up in the failure.
      return traces.Text(kChannel).empty() ? "nothing made" : traces.Text(kChannel);
    });

// The bool exists so that the registration runs during static initialisation, before any test can
// ask for this body by its name.
const bool kCheckAfterTerminate = zorvtest::RegisterFreshProcessBody(
    "CheckAfterTerminate", [](const std::filesystem::path&) -> std::string {
      zorvcore::debug::SetTraceLevel(kChannel, 6);
      TestPeer peer(kRequestID);
      TestAnswer silent;
      silent.silent = true;
      peer.Script(silent);
      Calls calls;
      zorvcore::debug::ScTraceCapture traces;
      // An early return gives a text that differs from the expected one, so the parent test fails
      // and shows the reason.
      if (!CheckUpdateAvailable(calls.Completion())) return "first check refused";
      TerminateUpdateAvailableTessorClient();  // drops the pending completion uncalled
      // Read before the second check, so the trace can only stem from the termination above.
      const bool destroyed = traces.Text(kChannel).find("UpdateAvailableTessorClient destroyed\r\n") != std::string::npos;
      // Uses the same recorder as the first check, so "calls 0" covers both the dropped completion
      // and the refused one.
      const bool again = CheckUpdateAvailable(calls.Completion());
      const auto records = traces.Records();
      // Counts records equal to the whole text. A result of 1 means that the second check did not
      // build a new client.
      const auto created = std::count_if(records.begin(), records.end(), [](const auto& record) {
        return zorvcore::AsStringView(record.text) == "UpdateAvailableTessorClient created\r\n";
      });
      return std::string(destroyed ? "destroyed" : "kept") + (again ? " sent" : " refused") + " created " +
             std::to_string(created) + " calls " + std::to_string(calls.Count()) + " requests " +
             std::to_string(peer.Requests().size());
    });

TEST(UpdateAvailableTermination, BeforeAnyCheckMakesNothing) {
  EXPECT_EQ(zorvtest::RunInFreshProcess("TerminateBeforeAnyCheck"), "nothing made");
}

TEST(UpdateAvailableTermination, AfterItChecksAreRefusedAndNoClientIsMade) {
  // The first check makes the client and sends the single request; termination destroys the
  // client; the second check is refused before anything is made or sent.
  EXPECT_EQ(zorvtest::RunInFreshProcess("CheckAfterTerminate"), "destroyed refused created 1 calls 0 requests 1");
}

// Answers arrive on several threads while checks go out and the client is terminated.
const bool kRace = zorvtest::RegisterFreshProcessBody("AnswersRaceTermination", [](const std::filesystem::path&) -> std::string {
  std::atomic<int> duplicates{0};
  constexpr int kChecks = 200;
  // Atomics can be neither copied nor moved, so each sits behind a pointer that the growing vector
  // can move.
  std::vector<std::unique_ptr<std::atomic<int>>> counts;
  for (int i = 0; i < kChecks; ++i) counts.push_back(std::make_unique<std::atomic<int>>(0));
  TestPeer peer(kRequestID);  // destroyed first: its thread stops before the counts go
  for (int i = 0; i < kChecks; ++i) {
    // Scripts one answer per check before any sender starts. They rotate over three kinds of
    // thread, and each is sent twice to provoke a double completion.
    TestAnswer answer = Answer(R"({"update-available":"yes"})");
    answer.thread = i % 3 == 0 ? TestAnswer::Thread::kDeliveryThread
                               : (i % 3 == 1 ? TestAnswer::Thread::kOwnThread : TestAnswer::Thread::kSendingThread);
    answer.copies = 2;
    peer.Script(answer);
  }
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&, t] {
      for (int i = t; i < kChecks; i += 4) {
        CheckUpdateAvailable([&, i](bool, const ImmutableString&, const ImmutableString&) {
          // fetch_add returns the old value, so a second call for the same check sees 1 and counts
          // as a duplicate. No call at all is allowed, since termination drops pending
          // completions.
          if (counts[i]->fetch_add(1) > 0) duplicates.fetch_add(1);
        });
        // Thread 0 visits 0, 4, 8 and so on, which includes 100, so termination falls in the
        // middle of the run. If the number of checks or threads changes, half the checks must stay
        // a multiple of the step, or nothing terminates the client.
        if (t == 0 && i == kChecks / 2) TerminateUpdateAvailableTessorClient();
      }
    });
  }
  for (auto& sender : senders) sender.join();
  // Gives answers still on their way time to arrive before the duplicates are read.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return "duplicates " + std::to_string(duplicates.load()) +
         (CheckUpdateAvailable([](bool, const ImmutableString&, const ImmutableString&) {}) ? " sent" : " refused");
});

TEST(UpdateAvailableConcurrency, AnswersOnOtherThreadsWhileTerminating) {
  EXPECT_EQ(zorvtest::RunInFreshProcess("AnswersRaceTermination"), "duplicates 0 refused");
}

}  // namespace
