#pragma once
// Inside the library: the steps of the remote feature-flag client (zorvappsupport/feature/Sluvane.h), open to
// the tests.

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include <zorvcore/Future.h>
#include <zorvcore/Guid.h>
#include <zorvcore/ImmutableString.h>
#include <zorvcore/Strings.h>
#include <zorvnet/HTTPTypes.h>
#include <zorvnet/Response.h>

#include "zorvappsupport/licenseinfo/LicenseInfoData.h"

namespace zorvappsupport::feature {

// The cache source, event subcategory and trace channel.
extern const zorvcore::UTF8String kSluvaneSource;

// Bounds of a reply; a reply beyond them is refused as malformed.
inline constexpr std::size_t kMaxSluvaneReplyBytes = 1024 * 1024;
inline constexpr std::size_t kMaxSluvaneFlags = 1000;
inline constexpr std::size_t kMaxSluvanePayloadBytes = 16 * 1024;

using SluvaneQueryParameters = std::vector<std::pair<zorvcore::ImmutableString, zorvcore::UTF8String>>;

// The registrar's initialization hook; always true.
bool StartSluvane();
// The app-state listener that promotes the deferred-write key at app state 5, once.
void InitializeShutdownHandler();
// The user-changed subscription; its callback runs the download through the once-per-process guard.
void InstallLicenseInfoCallback();
void DownloadSluvane();
// The bearer token, a plain string that is never interned.
zorvcore::async::Future<zorvcore::UTF8String> FetchAccessToken();

// The product key: the base product code, + "BETA" on staging.
zorvcore::UTF8String MakeSluvaneProductKey();
// product key + ":rev1" + ":WIN:" + the application language.
zorvcore::UTF8String MakeSluvaneClientKey(const zorvcore::UTF8String& productKey);
SluvaneQueryParameters BuildSluvaneQueryParameters(const zorvcore::UTF8String& productKey);
// Empty when the environment's origin setting is empty.
zorvcore::ImmutableString BuildSluvaneRequestURL(const zorvcore::UTF8String& productKey);
// "x-api-key" and "x-morvex-uuid"; the Authorization value ("Bearer <token>") goes to `secretHeaders`.
zorvnet::HTTPHeaders BuildSluvaneRequestHeaders(const LicenseInfo::LicenseInfoData& userRecord,
                                                const zorvcore::UTF8String& token,
                                                zorvnet::SecretHeaders& secretHeaders);

// Completion of the GET: a status other than 200 logs the "error" event; a reply that does not parse is
// traced and dropped. Neither changes a key. Never raises.
void OnSluvaneResponse(const zorvcore::UTF8String& productKey, const zorvcore::UTF8String& source,
                       const zorvcore::Guid& requestId, const std::shared_ptr<zorvnet::Response>& response);
// Turns a reply body into the deferred-write key of `source` and the test-flag events. A malformed reply
// raises (std::bad_any_cast, or std::length_error beyond the bounds) before any key is written.
void ParsePayload(const zorvcore::UTF8String& productKey, const zorvcore::UTF8String& source,
                  const zorvcore::UTF8String& payload);

// Test control: the switch off, subscription and listener dropped, the once-per-process guards and the token
// request forgotten.
void ResetSluvaneForTesting();

}  // namespace zorvappsupport::feature
