#pragma once
// What the credits, workflow and notification clients share: their host settings, the bearer-token step of
// the clients that send by themselves, the short forms of server text that logs and assertions may hold, and
// the failures their futures carry.
//
// Threads: every function may be called from any thread.

#include <any>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <zorvcore/Errors.h>
#include <zorvcore/Future.h>
#include <zorvcore/ImmutableString.h>
#include <zorvcore/Strings.h>

#include <zorvnet/HTTPTypes.h>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/cloudservice/Scopes.h"

namespace zorvappsupport::generativecredits {

using zorvcore::ImmutableString;
using zorvcore::Result;
using zorvcore::UTF8String;

// The failure code of every failed call of the credits and workflow clients.
inline constexpr Result kResultServiceCallFailed = zorvcore::MakeResult(0xA00F000Fu);
// A client released before its token arrived, or a configuration refused.
inline constexpr Result kResultServiceGone = zorvcore::MakeResult(0xA00F0001u);
// A host setting is empty: nothing was sent.
inline constexpr Result kResultServiceHostNotSet = zorvcore::MakeResult(0xA00F0010u);

// Log records, traces and assertions hold at most this much of a payload, and of any other server text.
inline constexpr std::size_t kMaxLoggedPayloadBytes = 1024;
inline constexpr std::size_t kMaxLoggedServerTextBytes = 256;

// The value of a host setting ("host" or "host:port") of the debug database; empty when unset.
ZORVAPPSUPPORT_API std::string ReadHostSetting(std::string_view key);
// The production or staging key of a setting pair, as the staging switch reads now.
ZORVAPPSUPPORT_API std::string ReadHostSettingForEnvironment(std::string_view productionKey,
                                                            std::string_view stagingKey, bool staging);
// "https://" + host + path; empty for an empty host.
ZORVAPPSUPPORT_API ImmutableString MakeHttpsURL(std::string_view host, std::string_view path = {});
// Reports the assertion of an unset host setting, naming it.
ZORVAPPSUPPORT_API void ReportUnsetHostSetting(std::string_view key);

// `base` followed by `path`; for an empty base it reports ReportUnsetHostSetting(setting) and gives empty.
ZORVAPPSUPPORT_API ImmutableString AppendPathOrReport(const ImmutableString& base, std::string_view path,
                                                      std::string_view setting);

// At most `maxBytes` of `text`, cut before a UTF-8 continuation byte, followed by "..." when cut.
ZORVAPPSUPPORT_API std::string ShortenServerText(std::string_view text, std::size_t maxBytes);

// The member `key` of a JSON object; empty when `value` is empty, not an object, or lacks the member (a null
// member counts as lacking).
ZORVAPPSUPPORT_API std::shared_ptr<std::any> FindMember(const std::shared_ptr<std::any>& value, const char* key);

// A rejected future's exception: a zorv_exception with `message` and `code`.
ZORVAPPSUPPORT_API std::exception_ptr MakeServiceFailure(std::string_view message, Result code);
// A future failed so, bound to the default executor.
template <typename T>
zorvcore::async::Future<T> MakeFailedServiceFuture(std::string_view message, Result code = kResultServiceCallFailed) {
  return zorvcore::async::MakeFailedFuture<T>(MakeServiceFailure(message, code));
}

// The bearer-token step of a client that sends by itself.
//   fetch(callback): the client's ServiceBase::FetchQISTokenAsync; its code decides whether the callback comes.
//   alive(): whether the client still exists.
//   store(authorization): called for a success with a non-empty token, with "Bearer <token>"; stores it under
//                 the client's lock.
// The future, bound to the default executor, gives the fetch's code; it fails with an empty message and the
// fetch's code when the fetch is refused or its answer fails, and with kResultServiceGone when the client went
// away before the answer. The answer holds the promise strongly and settles it after `store` returned.
using TokenAnswer = std::function<void(Result result, const UTF8String& token)>;
ZORVAPPSUPPORT_API zorvcore::async::Future<int> AuthenticateWithTokenCache(
    const std::function<Result(TokenAnswer)>& fetch, const std::function<bool()>& alive,
    const std::function<void(const UTF8String& authorization)>& store);

// After a 401 for the Authorization header ("Bearer <token>") among `sent`: the next token request for this
// client and scope set asks the host, with force.
ZORVAPPSUPPORT_API void ForgetRejectedToken(const cloudservice::Scopes& scopes, const ImmutableString& clientID,
                                            const zorvnet::SecretHeaders& sent);

}  // namespace zorvappsupport::generativecredits
