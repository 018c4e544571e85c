// The access-token cache: the cost of a request answered from a cached token, alone and with 8 threads asking
// for the same key at once. items_per_second is the total over the threads: hits are served side by side, so
// 8 threads serve more than one.
#include <benchmark/benchmark.h>

#include <memory>

#include <zorvcore/ImmutableString.h>

#include "zorvappsupport/cloudservice/QISAuthTokenCache.h"
#include "zorvappsupport/cloudservice/ServiceClientUtils.h"
#include "zorvappsupport/licenseinfo/LicenseInfo.h"

namespace {

using zorvappsupport::cloudservice::QISAuthTokenCache;
using zorvcore::ImmutableString;
namespace LicenseInfo = zorvappsupport::LicenseInfo;

// A cache holding one token with a day left, filled through a host that answers at once.
struct FilledCache {
  FilledCache() {
    LicenseInfo::RegisterRequestAccessTokenFxn([](const ImmutableString&, const ImmutableString&,
                                                  const ImmutableString&, const LicenseInfo::AnswerFunction& answer,
                                                  bool) {
      answer(200, zorvcore::Std8ToUTF8String(R"({"access_token":"bench-token","expires_in":86400000})"));
      return true;
    });
    cache->GetQISAccessToken(
        scopes, clientID, clientSecret, [](zorvcore::Result, const zorvcore::UTF8String&) {}, false);
  }

  std::shared_ptr<QISAuthTokenCache> cache = std::make_shared<QISAuthTokenCache>();
  zorvappsupport::cloudservice::Scopes scopes =
      zorvappsupport::cloudservice::GetScopesFromString("openid,creative_sdk,profile", ",");
  ImmutableString clientID{"bench-client"};
  ImmutableString clientSecret{"bench-secret"};
};

FilledCache& Filled() {
  static FilledCache filled;
  return filled;
}

void BM_TokenCacheHit(benchmark::State& state) {
  FilledCache& filled = Filled();
  std::size_t tokens = 0;
  const QISAuthTokenCache::AnswerFunction answer = [&tokens](zorvcore::Result result,
                                                              const zorvcore::UTF8String& token) {
    tokens += result == 0 && !token.empty();
  };
  for (auto _ : state) {
    const int result = filled.cache->GetQISAccessToken(filled.scopes, filled.clientID, filled.clientSecret, answer,
                                                       false);
    benchmark::DoNotOptimize(result);
  }
  if (tokens != static_cast<std::size_t>(state.iterations())) state.SkipWithError("a request missed the cache");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TokenCacheHit)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kNanosecond);

}  // namespace
