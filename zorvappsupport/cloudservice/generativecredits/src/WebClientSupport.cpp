/*
 * Holds the helpers shared by the web clients: reading host settings, building URLs, looking up
 * JSON members and running the token fetch. AuthenticateWithTokenCache turns a callback-style
 * fetch into a future, and ForgetRejectedToken later removes a token the server refused from the
 * cache.
 */
#include "zorvappsupport/cloudservice/generativecredits/WebClientSupport.h"

#include <algorithm>

#include <zorvcore/Assert.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Json.h>
#include <zorvnet/HTTPConstants.h>

#include "zorvappsupport/cloudservice/QISAuthTokenCache.h"

namespace zorvappsupport::generativecredits {

std::string ReadHostSetting(std::string_view key) {
  return zorvcore::debug::DebugDatabase::Instance().GetEntry(key);
}

std::string ReadHostSettingForEnvironment(std::string_view productionKey, std::string_view stagingKey,
                                          bool staging) {
  return ReadHostSetting(staging ? stagingKey : productionKey);
}

ImmutableString MakeHttpsURL(std::string_view host, std::string_view path) {
  if (host.empty()) return ImmutableString();
  std::string url = "https://";
  url.append(host).append(path);
  return ImmutableString(zorvcore::AsUTF8View(url));
}

void ReportUnsetHostSetting(std::string_view key) {
  ZORV_ASSERT_MSG(false, "The setting " << std::string(key) << " names no host: nothing is sent");
}

ImmutableString AppendPathOrReport(const ImmutableString& base, std::string_view path, std::string_view setting) {
  if (base.empty()) {
    ReportUnsetHostSetting(setting);
    return {};
  }
  UTF8String url(base.AsUTF8View());
  url += zorvcore::AsUTF8View(path);
  return ImmutableString(url);
}

// Cuts at a UTF-8 character boundary by stepping back over continuation bytes. With "aé" (61 C3
// A9) and maxBytes 2, the byte at 2 is a continuation byte, so cut becomes 1 and the result is
// "a...". The dots come on top of maxBytes.
std::string ShortenServerText(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  std::size_t cut = maxBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u) --cut;
  std::string shortened(text.substr(0, cut));
  shortened += "...";
  return shortened;
}

// A null value, a value that is not an object, a missing member and a JSON null all give nullptr,
// so lookups can be nested and callers test once.
std::shared_ptr<std::any> FindMember(const std::shared_ptr<std::any>& value, const char* key) {
  if (!value || !zorvcore::serialization::IsJSONObject(*value)) return nullptr;
  std::shared_ptr<std::any> member = zorvcore::serialization::GetVariantInObject(*value, key);
  if (!member || zorvcore::serialization::IsJSONNull(*member)) return nullptr;
  return member;
}

std::exception_ptr MakeServiceFailure(std::string_view message, Result code) {
  return std::make_exception_ptr(zorvcore::zorv_exception(std::string(message), code));
}

// The future succeeds with the result code of the fetch. A successful fetch with an empty token
// also succeeds, but stores nothing.
zorvcore::async::Future<int> AuthenticateWithTokenCache(
    const std::function<Result(TokenAnswer)>& fetch, const std::function<bool()>& alive,
    const std::function<void(const UTF8String& authorization)>& store) {
  const zorvcore::async::Promise<int> promise(zorvcore::async::GetDefaultExecutor());
  TokenAnswer answer = [promise, alive, store](Result result, const UTF8String& token) {
    if (!alive()) {
      promise.SetException(MakeServiceFailure({}, kResultServiceGone));
      return;
    }
    // A failed fetch keeps the header of the last good token.
    if (zorvcore::ResultSucceeded(result) && !token.empty()) {
      // Stored before the promise is completed, so code waiting on the future finds the new header
      // value.
      store(zorvnet::kBearerTokenPrefix + token);
    }
    if (zorvcore::ResultSucceeded(result)) {
      promise.SetValue(static_cast<int>(result));
    } else {
      promise.SetException(MakeServiceFailure({}, result));
    }
  };
  const Result started = fetch(std::move(answer));
  // A fetch that fails to start is taken to give no answer, so the promise is failed here;
  // otherwise the caller would wait forever.
  if (!zorvcore::ResultSucceededWithFaultInjection(started)) {
    promise.SetException(MakeServiceFailure({}, started));
  }
  return promise.GetFuture();
}

// Takes the token from the headers that were sent: for the prefix followed by "abc", the cache is
// told to forget "abc". Does nothing when there is no cache or no authorization header.
void ForgetRejectedToken(const cloudservice::Scopes& scopes, const ImmutableString& clientID,
                         const zorvnet::SecretHeaders& sent) {
  const auto cache = cloudservice::QISAuthTokenCache::GetInstance();
  const UTF8String& prefix = zorvnet::kBearerTokenPrefix;
  const auto authorization = std::find_if(sent.begin(), sent.end(), [](const auto& header) {
    return header.first == zorvnet::kHEADER_AUTHORIZATION;
  });
  if (!cache || authorization == sent.end()) return;
  const UTF8String& value = authorization->second;
  // A value no longer than the prefix carries no token.
  if (value.size() <= prefix.size() || !value.starts_with(prefix)) return;
  cache->ForgetRejectedToken(scopes, clientID, value.substr(prefix.size()));
}

}  // namespace zorvappsupport::generativecredits
