// The free functions, the global processor, the "zorvnet" registrar and what the library traces.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include <zorvcore/Executors.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/Trace.h>
#include <zorvnet/HTTPConstants.h>
#include <zorvnet/Requests.h>

#include "FreshProcess.h"
#include "LocalServer.h"
#include "TestEnvironment.h"
#include "Recorder.h"
#include "ScriptedPaths.h"

namespace zorvnettest {
namespace {

using zorvcore::Guid;
using zorvcore::ImmutableString;

// Ends the global processor's connections before the test's server goes, so the server need not wait for them.
class GlobalRequestProcessorTest : public ::testing::Test {
 protected:
  // The server member is constructed before this body runs, although it is declared further down,
  // so its paths can be scripted here.
  GlobalRequestProcessorTest() { ScriptTestPaths(server); }
  // GoogleTest calls TearDown before it destroys the fixture, which puts this shutdown ahead of
  // the server's destructor.
  void TearDown() override { zorvnet::Shutdown(); }
  zorvtest::LocalServer server{{.keepAlive = true}};
};

// Two requests must succeed through the free functions, then a third is cancelled while the server
// is still holding its answer.
TEST_F(GlobalRequestProcessorTest, FreeFunctionsSendThroughTheGlobalProcessor) {
  Recorder recorder;
  ASSERT_TRUE(zorvnet::GET(Guid::CreateUnique(), recorder.Callback(), ImmutableString(server.URL("/json")), {}, {}));
  const auto body = zorvnet::RecycledMemory::CreateCopy(std::string_view("payload"));
  ASSERT_TRUE(zorvnet::POST(Guid::CreateUnique(), recorder.Callback(), ImmutableString(server.URL("/echo")), body, {},
                            {}));
  ASSERT_TRUE(recorder.WaitFor(2));
  // The two requests run side by side and may finish in either order, so the check is the same for
  // both completions.
  for (const auto& completion : recorder.Completions()) EXPECT_EQ(completion.response->GetStatus(), 200);
  EXPECT_EQ(zorvnet::http::GetGlobalRequestProcessor(), zorvnet::http::GetGlobalRequestProcessor());

  const Guid slow = Guid::CreateUnique();
  ASSERT_TRUE(zorvnet::GET(slow, recorder.Callback(), ImmutableString(server.URL("/slow")), {}, {}));
  // The count includes the two earlier requests. Waiting for the third means the cancel meets a
  // request that has already reached the server.
  ASSERT_TRUE(server.WaitForRequests(3));
  zorvnet::TryToCancelRequest(slow);
  ASSERT_TRUE(recorder.WaitFor(3));
  // Index 2 is the slow request, because both earlier completions were waited for before it was
  // sent.
  EXPECT_EQ(recorder.Completions()[2].response->GetStatus(), zorvnet::kStatusCancelled);
}

TEST_F(GlobalRequestProcessorTest, WaitUntilIdleWaitsForTheRequestsInFlight) {
  EXPECT_TRUE(zorvnet::WaitUntilIdle(std::chrono::milliseconds(0)));  // nothing sent yet
  // The server keeps this answer back until Release, so the request stays in flight for as long as
  // the checks below need.
  server.Script("/held", zorvtest::Answer{.status = 200, .body = "{}", .hold = zorvtest::Answer::Hold::kAnswer});
  Recorder recorder;
  ASSERT_TRUE(zorvnet::GET(Guid::CreateUnique(), recorder.Callback(), ImmutableString(server.URL("/held")), {}, {}));
  ASSERT_TRUE(server.WaitForHeld(1));
  // The answer is still held when the 50 ms run out, so the wait has to give up and report false.
  EXPECT_FALSE(zorvnet::WaitUntilIdle(std::chrono::milliseconds(50)));
  EXPECT_TRUE(recorder.Completions().empty());
  server.Release();
  EXPECT_TRUE(zorvnet::WaitUntilIdle(std::chrono::milliseconds(zorvtest::kWaitLimit)));
  // No wait on the recorder is needed: idle has to mean that the completion has run, not only that
  // the answer has arrived.
  EXPECT_EQ(recorder.Completions().size(), 1u);
}

// Runs the library through the registrar's whole cycle, with one request in flight at the shutdown
// and two more after it.
TEST_F(GlobalRequestProcessorTest, TheRegistrarsShutdownEndsRequestsAndALaterRequestStartsAfresh) {
  const auto names = zorvcore::config::RunInitializers();
  EXPECT_NE(std::find(names.begin(), names.end(), "zorvnet"), names.end());
  const auto before = zorvnet::http::GetGlobalRequestProcessor();
  Recorder recorder;
  ASSERT_TRUE(before->GET(Guid::CreateUnique(), recorder.Callback(), ImmutableString(server.URL("/slow")), {}, {}));
  // Makes sure the request has reached the server, so that RunShutdown has something in flight to
  // end.
  ASSERT_TRUE(server.WaitForRequests(1));
  zorvcore::config::RunShutdown();
  // Shut-down waits for the completions of the requests it ended.
  ASSERT_EQ(recorder.Completions().size(), 1u);
  EXPECT_EQ(recorder.Completions()[0].response->GetStatus(), zorvnet::kStatusCancelled);

  // The processor obtained before starts afresh as well as the free functions do.
  ASSERT_TRUE(before->GET(Guid::CreateUnique(), recorder.Callback(), ImmutableString(server.URL("/json")), {}, {}));
  ASSERT_TRUE(zorvnet::GET(Guid::CreateUnique(), recorder.Callback(), ImmutableString(server.URL("/json")), {}, {}));
  // The recorder still holds the cancelled completion, so two new answers make three, at indices 1
  // and 2.
  ASSERT_TRUE(recorder.WaitFor(3));
  EXPECT_EQ(recorder.Completions()[1].response->GetStatus(), 200);
  EXPECT_EQ(recorder.Completions()[2].response->GetStatus(), 200);
  // The registrar's state belongs to the process and would otherwise carry over into later tests.
  zorvcore::config::ResetInitializersForTesting();
}

TEST_F(GlobalRequestProcessorTest, ShutdownFromACompletionEndsTheLibraryAndALaterRequestStartsAfresh) {
  // The promise carries the signal from the callback thread to the test thread, which must not
  // leave this scope before the callback has used it.
  std::promise<void> shutDown;
  ASSERT_TRUE(zorvnet::GET(
      Guid::CreateUnique(),
      [&](const Guid&, const std::shared_ptr<zorvnet::Response>&) {
        // On a callback thread: its own threads end around it, and it returns to a loop that must still be there.
        zorvnet::Shutdown();
        // Set only after Shutdown has returned, so the wait below also proves that a shutdown
        // called from a completion does not wait for itself.
        shutDown.set_value();
      },
      ImmutableString(server.URL("/json")), {}, {}));
  ASSERT_EQ(shutDown.get_future().wait_for(zorvtest::kWaitLimit), std::future_status::ready);
  Recorder recorder;
  ASSERT_TRUE(zorvnet::GET(Guid::CreateUnique(), recorder.Callback(), ImmutableString(server.URL("/json")), {}, {}));
  ASSERT_TRUE(recorder.WaitFor(1));
  EXPECT_EQ(recorder.Single().response->GetStatus(), 200);
}

// Sends one request that succeeds and one that is refused, both with secrets in headers and query,
// and then searches the text that was traced.
TEST_F(GlobalRequestProcessorTest, TracesNeitherQueriesNorSecretHeaders) {
  zorvcore::debug::ScTraceCapture capture;
  zorvcore::debug::ScTraceLevel level("zorvnet", 9);
  const zorvnet::HTTPHeaders headers = {
      {zorvnet::kHEADER_AUTHORIZATION, ImmutableString(std::string(zorvcore::UTF8ToStd8String(zorvnet::kBearerTokenPrefix)) + "TOKEN-SECRET")},
      {zorvnet::kHEADER_XAPI_KEY, ImmutableString("KEY-SECRET")}};
  Recorder recorder;
  const auto url = ImmutableString(server.URL("/json?refresh_token=QUERY-SECRET"));
  ASSERT_TRUE(zorvnet::GET(Guid::CreateUnique(), recorder.Callback(), url, headers, {}));
  // Refused requests are traced as well.
  EXPECT_FALSE(zorvnet::GET(Guid::CreateUnique(), recorder.Callback(),
                            ImmutableString("http://example.com/x?token=QUERY-SECRET"), headers, {}));
  ASSERT_TRUE(recorder.WaitFor(1));
  // The server did receive the token, so its absence from the trace cannot come from the header
  // having been lost on the way.
  ASSERT_EQ(server.Requests().at(0).Header("authorization"), "Bearer TOKEN-SECRET");
  const std::string traced = capture.Text("zorvnet");
  // Both addresses must appear without their queries. Without these two checks an empty trace
  // would pass the search for secrets.
  EXPECT_NE(traced.find(server.URL("/json")), std::string::npos) << traced;
  EXPECT_NE(traced.find("example.com/x"), std::string::npos) << traced;
  // The token, the key and both query values all contain this word, so one search covers the four
  // places.
  EXPECT_EQ(traced.find("SECRET"), std::string::npos) << traced;
}

// Posts to `url` one request after another, each waited for, until the library refuses one.
void PostUntilRefused(const std::string& url) {
  for (;;) {
    // Shared with the completion, so the promise lives until both this loop and the callback have
    // let go of it.
    auto answered = std::make_shared<std::promise<void>>();
    const auto body = zorvnet::RecycledMemory::CreateCopy(std::string_view("payload"));
    if (!zorvnet::POST(Guid::CreateUnique(), [answered](const Guid&, const auto&) { answered->set_value(); },
                       ImmutableString(url), body, {}, {})) {
      return;
    }
    answered->get_future().wait();
  }
}

// A child whose worker thread still posts while the process ends: main returns after the first answer and the
// end of the process comes while the worker goes on.
const bool kEndsWhilePosting = zorvtest::RegisterFreshProcessBody(
    "GlobalRequestProcessor.EndsWhilePosting", [](const std::filesystem::path& folder) {
      std::string url;
      std::ifstream(folder / "url") >> url;
      // Standard error goes to a file in the shared folder, so whatever is printed while the
      // process ends can be read by the parent afterwards.
      const int errors = ::open((folder / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(errors, STDERR_FILENO);
      const auto executor = zorvcore::threads::GetIOBoundExecutor();  // made before the library, so ended after it
      auto posting = std::make_shared<std::promise<void>>();
      zorvcore::threads::CallAsync(executor, [url, posting] {
        auto answered = std::make_shared<std::promise<void>>();
        const auto body = zorvnet::RecycledMemory::CreateCopy(std::string_view("first"));
        zorvnet::POST(Guid::CreateUnique(), [answered](const Guid&, const auto&) { answered->set_value(); },
                      ImmutableString(url), body, {}, {});
        answered->get_future().wait();
        // Signalled after the first answer, so the process starts to end only once the library is
        // running and has completed a request.
        posting->set_value();
        PostUntilRefused(url);
      });
      posting->get_future().wait();
      return std::string("posting");
    });

TEST_F(GlobalRequestProcessorTest, AProcessThatEndsWhileAThreadStillPostsEndsCleanly) {
  const auto folder = zorvtest::TestEnvironment::Root() / "ending-while-posting";
  std::filesystem::create_directories(folder);
  // The temporary stream is closed at the end of this statement, so the child finds the whole
  // address in the file.
  std::ofstream(folder / "url") << server.URL("/echo");
  EXPECT_EQ(zorvtest::RunInFreshProcess("GlobalRequestProcessor.EndsWhilePosting", folder), "posting");
  std::stringstream errors;
  errors << std::ifstream(folder / "stderr.txt").rdbuf();
  // Sanitizers write their reports to standard error. Their names contain this word, while the
  // undefined behaviour checks print "runtime error", which is searched for next.
  EXPECT_EQ(errors.str().find("Sanitizer"), std::string::npos) << errors.str();
  EXPECT_EQ(errors.str().find("runtime error"), std::string::npos) << errors.str();
  // Only the first post is certain. How many follow depends on how fast the process ends, so no
  // exact count is possible.
  EXPECT_GE(server.Requests().size(), 1u);
}

}  // namespace
}  // namespace zorvnettest
