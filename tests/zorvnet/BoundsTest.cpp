// Every request ends within its bounds whatever the server does: no progress, a whole request that takes too
// long, or an answer too long to hold. The bounds here are the request's own or the settings' (seconds), never
// the defaults (minutes).

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <memory>
#include <vector>

#include <curl/curl.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvnet/NetworkRequestProcessor.h>

#include "LocalServer.h"
#include "Recorder.h"

namespace zorvnettest {
namespace {

using zorvcore::Guid;
using zorvcore::ImmutableString;
using zorvnet::Configuration;
using zorvtest::Answer;
using zorvtest::LocalServer;
using namespace std::chrono_literals;

// The response must not be null: it is dereferenced without a check.
std::string PayloadText(const std::shared_ptr<zorvnet::Response>& response) {
  return zorvcore::UTF8ToStd8String(response->GetPayloadAsUTF8String());
}

// Puts the bounds in the order the tables use. Bounded(1000) sets just the stall bound and writes
// zero to the other two. A zero payload bound is expected to mean 4 MiB, as the check in the first
// test shows.
Configuration Bounded(std::int32_t stallMS, std::int32_t timeoutMS = 0, std::uint64_t maxPayload = 0,
                      bool compressed = true) {
  Configuration config;
  config.mStallTimeoutMS = stallMS;
  config.mTimeoutMS = timeoutMS;
  config.mMaxPayloadBytes = maxPayload;
  config.mAcceptCompressedContent = compressed;
  return config;
}

// Only a scripted server is given an Answer. The silent ones differ in whether the client waits
// for an HTTP answer or for a TLS handshake.
enum class Server { kScripted, kSilent, kSilentTLS };
enum class Verb { kGET, kPOST, kStreamingGET };

// One request and the way it has to end. The answer matters only for a scripted server, and
// libraryError is a curl code, 0 on success.
struct BoundCase {
  const char* name;
  Server server;
  Answer answer;
  Verb verb;
  Configuration config;
  int status;       // 0: a transport failure with `libraryError`
  int libraryError;
};

// Each test gets a fresh processor. Start begins a request without waiting, Outcome waits for its
// end, and Send does both, so a test can run many requests at once or one after another.
class BoundsTest : public testing::Test {
 protected:
  // The shutdown runs while the members still exist, before the processor reference and the trust
  // object are destroyed.
  ~BoundsTest() override { mProcessor->Shutdown(); }

  // Sends one request; its completions go to `recorder`, a stream's bytes to `streamed`.
  void Start(Recorder& recorder, Verb verb, const std::string& url, const Configuration& config,
             std::string* streamed = nullptr) {
    // The recorder and the string for streamed bytes are used by the request after this method
    // returns, so the caller has to keep both until the completion came.
    const ImmutableString target(url);
    bool taken = false;
    switch (verb) {
      case Verb::kGET:
        taken = mProcessor->GET(Guid::CreateUnique(), recorder.Callback(), target, {}, config);
        break;
      case Verb::kPOST:
        taken = mProcessor->POST(Guid::CreateUnique(), recorder.Callback(), target,
                                 zorvcore::utility::RecycledMemory::CreateCopy(std::string_view("{}")), {}, config);
        break;
      case Verb::kStreamingGET:
        taken = mProcessor->StreamingGET(
            Guid::CreateUnique(),
            [streamed](const Guid&, const std::uint8_t* bytes, std::uint64_t count, std::uint64_t,
                       const zorvnet::Progress&, const zorvnet::ResponseHeaders&) {
              // The caller may pass no string when only the outcome of a stream matters; the bytes
              // are then dropped.
              if (streamed) streamed->append(reinterpret_cast<const char*>(bytes), count);
            },
            recorder.Callback(), target, {}, config);
        break;
    }
    // True means the request was taken, which is what makes it right to wait for a completion.
    EXPECT_TRUE(taken);
  }

  // The only completion of a request, once it came.
  static std::shared_ptr<zorvnet::Response> Outcome(const Recorder& recorder) {
    // Waits for the first completion and then checks that there is no second one. Without a
    // completion the result is null, so callers that go on to read it need a check first.
    EXPECT_TRUE(recorder.WaitFor(1));
    const auto completions = recorder.Completions();
    EXPECT_EQ(completions.size(), 1u);
    return completions.empty() ? nullptr : completions.front().response;
  }

  std::shared_ptr<zorvnet::Response> Send(Verb verb, const std::string& url, const Configuration& config,
                                          std::string* streamed = nullptr) {
    // A local recorder is enough because Outcome waits for the completion before this method
    // returns.
    Recorder recorder;
    Start(recorder, verb, url, config, streamed);
    return Outcome(recorder);
  }

  // Declared before the processor, so it is made first and destroyed last, and the processor lives
  // wholly within its lifetime.
  zorvtest::ScTrustLocalCertificate mTrust;
  std::shared_ptr<zorvnet::NetworkRequestProcessor> mProcessor = zorvnet::NetworkRequestProcessor::Create();
};

// The stall and drip rows separate two bounds. A drip sends a byte every 50 ms, so a stall bound
// of 1000 ms is never reached, but 600 bytes would take 30 s and the overall bound of 1500 ms ends
// the request first.
TEST_F(BoundsTest, EachHostileServerEndsTheRequestWithItsFailure) {
  // Ten bytes, the same as the small payload bound below: the text alone fits exactly, and one
  // more character goes over.
  const std::string text = "0123456789";
  // Rows that end by another bound than a stall allow a long one, so that a slow build never stalls first.
  constexpr std::int32_t kGenerous = 15000;
  // The unannounced bodies go uncompressed: a compressing server holds such bytes back.
  const BoundCase cases[] = {
      {"stalled head", Server::kScripted, Answer{.hold = Answer::Hold::kAnswer}, Verb::kGET, Bounded(1000), 0,
       CURLE_OPERATION_TIMEDOUT},
      {"stalled head of a POST", Server::kScripted, Answer{.hold = Answer::Hold::kAnswer}, Verb::kPOST,
       Bounded(1000), 0, CURLE_OPERATION_TIMEDOUT},
      {"stalled body", Server::kScripted, Answer{.body = "start", .hold = Answer::Hold::kEnd}, Verb::kGET,
       Bounded(1000), 0, CURLE_OPERATION_TIMEDOUT},
      {"stalled body of a stream", Server::kScripted, Answer{.body = "start", .hold = Answer::Hold::kEnd},
       Verb::kStreamingGET, Bounded(1000), 0, CURLE_OPERATION_TIMEDOUT},
      {"silent server", Server::kSilent, Answer{}, Verb::kGET, Bounded(1000), 0, CURLE_OPERATION_TIMEDOUT},
      {"stalled TLS handshake", Server::kSilentTLS, Answer{}, Verb::kGET, Bounded(1000), 0,
       CURLE_OPERATION_TIMEDOUT},
      {"drip", Server::kScripted, Answer{.body = std::string(600, 'd'), .drip = 50ms}, Verb::kGET, Bounded(1000, 1500),
       0, CURLE_OPERATION_TIMEDOUT},
      {"drip to a stream with its own bound", Server::kScripted, Answer{.body = std::string(600, 'd'), .drip = 50ms},
       Verb::kStreamingGET, Bounded(1000, 1500), 0, CURLE_OPERATION_TIMEDOUT},
      {"1 GiB body", Server::kScripted, Answer{.bodyBytes = 1ull << 30}, Verb::kGET, Bounded(kGenerous), 0,
       CURLE_FILESIZE_EXCEEDED},
      {"endless chunked body", Server::kScripted, Answer{.body = text, .endless = true}, Verb::kGET,
       Bounded(kGenerous, 0, 0, false), 0, CURLE_FILESIZE_EXCEEDED},
      {"announced one byte over the bound", Server::kScripted, Answer{.body = text + "!"}, Verb::kGET,
       Bounded(kGenerous, 0, 10), 0, CURLE_FILESIZE_EXCEEDED},
      {"unannounced one byte over the bound", Server::kScripted,
       Answer{.body = text + "!", .hold = Answer::Hold::kEnd}, Verb::kGET, Bounded(kGenerous, 0, 10, false), 0,
       CURLE_FILESIZE_EXCEEDED},
      {"exactly the bound", Server::kScripted, Answer{.body = text}, Verb::kGET, Bounded(kGenerous, 0, 10, false),
       200, 0},
      // The bound is on the decoded payload: its encoded length (longer for so short a text) does not count.
      {"exactly the bound, encoded", Server::kScripted, Answer{.body = text}, Verb::kGET,
       Bounded(kGenerous, 0, 10), 200, 0},
      {"over the bound, encoded", Server::kScripted, Answer{.body = std::string(100000, 'z')}, Verb::kGET,
       Bounded(kGenerous, 0, 1000), 0, CURLE_FILESIZE_EXCEEDED},
  };
  // All at once, each against a server of its own.
  std::vector<std::unique_ptr<LocalServer>> servers;
  // Recorders are held by pointer so that each keeps its address while the vector grows; their
  // callbacks are by then in use by running requests.
  std::vector<std::unique_ptr<Recorder>> recorders;
  for (const BoundCase& c : cases) {
    // Only the TLS row turns on TLS, and every server that is not scripted stays silent.
    servers.push_back(std::make_unique<LocalServer>(
        LocalServer::Options{.tls = c.server == Server::kSilentTLS, .silent = c.server != Server::kScripted}));
    if (c.server == Server::kScripted) servers.back()->Script("/hostile", c.answer);
    recorders.push_back(std::make_unique<Recorder>());
    Start(*recorders.back(), c.verb, servers.back()->URL("/hostile"), c.config);
  }
  // Results are read only after all requests were started, so the one-second stalls overlap
  // instead of adding up.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const BoundCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto response = Outcome(*recorders[i]);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->GetStatus(), c.status);
    EXPECT_EQ(response->GetLibraryErrorCode(), c.libraryError);
    EXPECT_EQ(zorvnet::Response::IsPayloadTooLarge(response), c.libraryError == CURLE_FILESIZE_EXCEEDED);
    if (c.libraryError == CURLE_FILESIZE_EXCEEDED) {
      // Without a bound of its own a request gets 4 MiB, 4194304 bytes, and the message names that
      // number. For a bound of 10 it reads "response body larger than 10 bytes".
      const std::uint64_t bound = c.config.mMaxPayloadBytes > 0 ? c.config.mMaxPayloadBytes : 4u << 20;
      EXPECT_EQ(PayloadText(response), "response body larger than " + std::to_string(bound) + " bytes");
    }
    // A payload of exactly the bound has to arrive whole, not cut short.
    if (c.status == 200) {
      EXPECT_EQ(PayloadText(response), text);
    }
  }
}

TEST_F(BoundsTest, TheSettingsReplaceTheDefaultBounds) {
  LocalServer server;
  server.Script("/stalled", Answer{.hold = Answer::Hold::kAnswer});
  server.Script("/drip", Answer{.body = std::string(600, 'd'), .drip = 50ms});
  // 40 bytes at 50 ms each take about 2 s. That is over the 1500 ms of the setting and under the
  // 20 s the request sets for itself, so success shows which of the two applied.
  server.Script("/short-drip", Answer{.body = std::string(40, 'd'), .drip = 50ms});
  {
    // The entry lives only in this block, so the stall setting is not in force for the drip
    // requests that follow.
    const zorvcore::debug::ScDebugEntry stall("zorvnet.stall_timeout_ms", "1000");
    // The empty configuration matters: a bound set here would take the place of the setting under
    // test.
    const auto stalled = Send(Verb::kGET, server.URL("/stalled"), {});
    EXPECT_EQ(stalled->GetStatus(), zorvnet::kStatusTransportFailure);
    EXPECT_EQ(stalled->GetLibraryErrorCode(), CURLE_OPERATION_TIMEDOUT);
  }
  // Unlike the stall entry, this one lasts to the end of the test, so the last request runs
  // against it too.
  const zorvcore::debug::ScDebugEntry whole("zorvnet.timeout_ms", "1500");
  const auto dripped = Send(Verb::kGET, server.URL("/drip"), {});
  EXPECT_EQ(dripped->GetStatus(), zorvnet::kStatusTransportFailure);
  EXPECT_EQ(dripped->GetLibraryErrorCode(), CURLE_OPERATION_TIMEDOUT);
  // A request's own bound beats the setting.
  const auto own = Send(Verb::kGET, server.URL("/short-drip"), Bounded(0, 20000));
  EXPECT_EQ(own->GetStatus(), 200);
  EXPECT_EQ(PayloadText(own), std::string(40, 'd'));
  server.Release();
}

TEST_F(BoundsTest, AStreamHasNoOverallBoundUnlessItSetsOne) {
  LocalServer server;
  // 40 bytes over about 2 s: three times the overall bound, always making progress.
  server.Script("/drip", Answer{.body = std::string(40, 'd'), .drip = 50ms});
  // Applied to this stream, 700 ms would end it after about 14 of its 40 bytes.
  const zorvcore::debug::ScDebugEntry whole("zorvnet.timeout_ms", "700");
  std::string streamed;
  const auto response = Send(Verb::kStreamingGET, server.URL("/drip"), {}, &streamed);
  EXPECT_EQ(response->GetStatus(), 200);
  // The bytes are compared as the data callback received them, so none may be missing or repeated.
  EXPECT_EQ(streamed, std::string(40, 'd'));
}

TEST_F(BoundsTest, TheOverallBoundSpansTheRedirects) {
  LocalServer server;
  // Each hop takes 800 ms, under the bound of 1200 ms; the two together do not.
  server.Script("/first", Answer{.status = 302, .headers = {{"Location", "/second"}}, .delay = 800ms});
  server.Script("/second", Answer{.status = 200, .body = "arrived", .delay = 800ms});
  // The stall bound of 5000 ms is far above each delay, so only the overall bound can end this
  // request: 800 ms and 800 ms make 1600, over 1200. A clock restarted at the redirect would let
  // it succeed.
  const auto response = Send(Verb::kGET, server.URL("/first"), Bounded(5000, 1200));
  EXPECT_EQ(response->GetStatus(), zorvnet::kStatusTransportFailure);
  EXPECT_EQ(response->GetLibraryErrorCode(), CURLE_OPERATION_TIMEDOUT);
  // The second request shows that the redirect was followed and that the time ran out during the
  // second hop, not the first.
  EXPECT_TRUE(server.WaitForRequests(2));
}

}  // namespace
}  // namespace zorvnettest
