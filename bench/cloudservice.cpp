// The cost of the cloud-service framework's own work: one request through the five-stage chain a service
// manager builds (connectivity rule, write throttle, read throttle, token stage with its token set, and a null
// sender that completes at once), and RFC 3339 reading and printing.

#include <benchmark/benchmark.h>

#include <memory>

#include <zorvnet/HTTPConstants.h>
#include <zorvnet/ThrottlingReadProcessor.h>
#include <zorvnet/ThrottlingWriteProcessor.h>

#include "zorvappsupport/cloudservice/CachedQISTokenAuthProcessor.h"
#include "zorvappsupport/cloudservice/ConnectivityErrorProcessor.h"
#include "zorvappsupport/cloudservice/RFC3339DateTime.h"

namespace {

using namespace zorvappsupport::cloudservice;
using zorvcore::Guid;
using zorvcore::ImmutableString;
using zorvnet::http::CompletionFunction;
using zorvnet::http::DataFunction;

// Answers every request at once with a shared 200 response.
class NullSender : public zorvnet::http::RequestProcessor {
 public:
  void TryToCancelRequest(const Guid&) override {}
  bool SendRequest(const zorvnet::http::Request& request, const CompletionFunction& onDone) override {
    return Answer(request.mRequestID, onDone);
  }
  // Runs the function inline and ignores the number passed with it, so work handed over here has
  // finished by the time the call returns.
  bool DispatchCallback(std::function<void()> fn, std::uint32_t) override {
    fn();
    return true;
  }

 private:
  // Calls onDone before returning, so a request that reaches this sender is complete while the
  // caller's SendRequest is still on the stack.
  bool Answer(const Guid& id, const CompletionFunction& onDone) {
    onDone(id, mOK);
    return true;
  }
  // Built once per sender, so no iteration pays for allocating a response; every answer hands out
  // this same object.
  const std::shared_ptr<zorvnet::Response> mOK = std::make_shared<zorvnet::Response>(200);
};

// The chain, headers, URL and id are all built before the loop, so the timing covers only the GET
// calls.
void BM_FiveStageChainRequest(benchmark::State& state) {
  ServiceInfo info;
  info.mInstanceID = Guid::CreateUnique();
  info.mRequiresQIS = true;
  const auto tokenStage = CachedQISTokenAuthProcessor::Create(info, std::make_shared<NullSender>());
  tokenStage->SetAuthToken(zorvcore::Std8ToUTF8String("Bearer benchmark-token"), zorvnet::kHEADER_AUTHORIZATION);
  // Stages are nested from the inside out: the connectivity stage is the head, then come the write
  // throttle, the read throttle, the token stage and the null sender.
  const auto head = ConnectivityErrorProcessor::Create(
      zorvnet::http::ThrottlingWriteProcessor::Create(
          10, zorvnet::http::ThrottlingReadProcessor::Create(10, tokenStage)),
      kTerminateRequest, {});
  const ImmutableString url("https://svc.example/api/v1/items");
  const zorvnet::HTTPHeaders headers{{zorvnet::kHEADER_XAPI_KEY, ImmutableString("benchmark-client")}};
  const zorvnet::Configuration config;
  const Guid id = Guid::CreateUnique();
  // A plain counter is enough because the sender completes on the calling thread.
  std::int64_t completed = 0;
  const CompletionFunction onDone = [&completed](const Guid&, const std::shared_ptr<zorvnet::Response>&) {
    ++completed;
  };
  for (auto _ : state) benchmark::DoNotOptimize(head->GET(id, onDone, url, headers, config));
  // A request that a stage dropped or still held after the loop would leave the count short, and
  // its time would not represent a full pass.
  if (completed != state.iterations()) state.SkipWithError("a request did not complete");
}
BENCHMARK(BM_FiveStageChainRequest)->Unit(benchmark::kMicrosecond);

void BM_RFC3339Parse(benchmark::State& state) {
  // Covers a six-digit fraction and a negative offset that crosses midnight: 15:38 at -09:30 is
  // 01:08 UTC on the 24th.
  const std::string_view text = "2024-12-23T15:38:20.709768-09:30";
  for (auto _ : state) benchmark::DoNotOptimize(RFC3339DateTime(text));
}
BENCHMARK(BM_RFC3339Parse)->Unit(benchmark::kNanosecond);

void BM_RFC3339Print(benchmark::State& state) {
  // Parsed once outside the loop, so only the printing is timed.
  const RFC3339DateTime value(std::string_view("2024-12-23T15:38:20.709768Z"));
  for (auto _ : state) benchmark::DoNotOptimize(value.ToUTF8String());
}
BENCHMARK(BM_RFC3339Print)->Unit(benchmark::kNanosecond);

}  // namespace
