/*
 * Sends single requests through a ConnectivityErrorProcessor and checks how often it tries and
 * what the caller hears. A counting stage sits between the tested stage and the global processor,
 * so the first try and each retry pass it. Each table row gets a fresh pair of stages, and the
 * result is read after the completion has arrived.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "Completions.h"
#include "LocalPorts.h"
#include "LocalServer.h"
#include "zorvappsupport/cloudservice/ConnectivityErrorProcessor.h"

namespace {

using namespace zorvappsupport::cloudservice;
using cloudtest::Completions;
using zorvcore::Guid;
using zorvcore::ImmutableString;

// Counts the tries that pass it on their way to the global processor.
class CountingStage : public zorvnet::http::ForwardingProcessor {
 public:
  CountingStage() : ForwardingProcessor(zorvnet::http::GetGlobalRequestProcessor()) {}
  bool SendRequest(const zorvnet::http::Request& request, const zorvnet::http::CompletionFunction& onDone) override {
    ++mTries;
    return ForwardingProcessor::SendRequest(request, onDone);
  }
  // Atomic because a retry may be sent from another thread than the one that reads the count.
  std::atomic<int> mTries{0};
};

struct Case {
  const char* name;
  OnConnectivityError rule;
  bool connectivityFailure;  // else the server answers 404
  // The codes given to the stage as worth retrying. A 404 is tried three times when listed and
  // once when not, but for connectivity failures the rule decides: terminate gives one try even
  // with the transport failure listed, and retry gives three with an empty list.
  std::vector<zorvnet::StatusCode> codes;
  bool patch;
  // Counts the first try too: two allowed retries make 3. The PATCH row stays at 1 although its
  // rule is to retry.
  int expectedTries;
  std::int32_t expectedStatus;
};

TEST(ConnectivityErrorProcessor, TerminateRuleStopsRetriesOfConnectivityFailuresOnly) {
  zorvtest::LocalServer server;
  const Case cases[] = {
      {"terminate, no connectivity", kTerminateRequest, true, {zorvnet::kStatusTransportFailure}, false, 1, 0},
      {"retry, no connectivity", kRetryRequest, true, {}, false, 3, 0},
      {"retry, no connectivity, patch", kRetryRequest, true, {}, true, 1, 0},
      {"terminate, recoverable status", kTerminateRequest, false, {zorvnet::kStatusNotFound}, false, 3, 404},
      {"retry, recoverable status", kRetryRequest, false, {zorvnet::kStatusNotFound}, false, 3, 404},
      {"terminate, other status", kTerminateRequest, false, {}, false, 1, 404},
  };
  for (const Case& c : cases) {
    const auto counter = std::make_shared<CountingStage>();
    const auto stage = ConnectivityErrorProcessor::Create(counter, c.rule, c.codes);
    stage->SetRetryPolicy(2, std::chrono::milliseconds(1));
    const auto done = Completions::Create();
    const ImmutableString url(c.connectivityFailure ? zorvtest::URLWithoutListener() : server.URL("/api/missing"));
    const Guid id = Guid::CreateUnique();
    ASSERT_TRUE(c.patch ? stage->PATCH(id, done->Function(), url, {}, {}, {})
                        : stage->GET(id, done->Function(), url, {}, {}))
        << c.name;
    // Must stop the test on failure, because the response of the first completion is indexed
    // below.
    ASSERT_TRUE(done->WaitFor(1)) << c.name;
    EXPECT_EQ(counter->mTries.load(), c.expectedTries) << c.name;
    EXPECT_EQ(done->StatusOf(id), c.expectedStatus) << c.name;
    EXPECT_EQ(zorvnet::Response::IsNetworkConnectivityError(done->All()[0].response), c.connectivityFailure)
        << c.name;
    // Three tries must still give the caller one completion, not one for each failed try.
    EXPECT_EQ(done->All().size(), 1u) << c.name;
  }
}

}  // namespace
