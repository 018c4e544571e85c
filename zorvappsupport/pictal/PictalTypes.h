#pragma once
// The common layer of the Pictal media-service client: the host's connection record, licence kinds, request
// headers, access tokens, the production/staging choice, host settings and overrides, query strings, and the
// blocking GET that licence and download calls wait on.
//
// Threads: every function may be called from any thread; nothing is cached (the staging switch and the
// settings are read at each call). The blocking calls (GetPictalAccessTokenSynchronous up to 50 s,
// PictalBlockingGET up to the query time-out plus one day, both on the process time scale) are not for the
// host's user-interface thread.
// Ownership: the host owns the connection and shares it; an empty pointer is accepted everywhere and makes the
// call fail as documented on it.
// Secrets: client secrets, API keys and tokens go only into the requests; nothing here logs them. The
// Authorization value is a plain string (a secret header of the request), never interned.

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <zorvcore/Gate.h>
#include <zorvcore/Guid.h>
#include <zorvcore/ImmutableString.h>
#include <zorvcore/Strings.h>
#include <zorvnet/HTTPTypes.h>
#include <zorvnet/Response.h>

#include "zorvappsupport/Export.h"

namespace zorvappsupport::pictal {

using zorvcore::ImmutableString;
using zorvcore::UTF8String;

// The host's Pictal credentials and settings, per environment. Read only through the accessors below, which
// pick the member of the environment the staging switch names now.
struct ClientPictalConnection {
  ImmutableString mProduct;
  ImmutableString mApplicationName;  // not read by the client
  ImmutableString mClientIDProduction;
  ImmutableString mClientIDStaging;
  ImmutableString mClientSecretProduction;
  ImmutableString mClientSecretStaging;
  ImmutableString mAPIKeyProduction;
  ImmutableString mAPIKeyStaging;
  UTF8String mGalleryIDProduction;
  UTF8String mGalleryIDStaging;
  ImmutableString mAuthorityOverrideProduction;
  ImmutableString mAuthorityOverrideStaging;

  const ImmutableString& ClientID(bool staging) const { return staging ? mClientIDStaging : mClientIDProduction; }
  const ImmutableString& ClientSecret(bool staging) const {
    return staging ? mClientSecretStaging : mClientSecretProduction;
  }
  const ImmutableString& APIKey(bool staging) const { return staging ? mAPIKeyStaging : mAPIKeyProduction; }
  const UTF8String& GalleryID(bool staging) const { return staging ? mGalleryIDStaging : mGalleryIDProduction; }
  const ImmutableString& AuthorityOverride(bool staging) const {
    return staging ? mAuthorityOverrideStaging : mAuthorityOverrideProduction;
  }
};

enum class LicenseType : std::int32_t { kNone = 0, kStandard = 1, kExtended = 2 };

ZORVAPPSUPPORT_API extern const ImmutableString kHeaderKey_APIKey;                   // "X-API-KEY"
ZORVAPPSUPPORT_API extern const ImmutableString kHeaderKey_XProductKey;              // "X-PRODUCT"
ZORVAPPSUPPORT_API extern const ImmutableString kHeaderKey_XProductLocationKey;      // "X-PRODUCT-LOCATION"
ZORVAPPSUPPORT_API extern const ImmutableString kHeaderKey_Authorization;            // "Authorization"
ZORVAPPSUPPORT_API extern const ImmutableString kHeaderValue_LicenseLibraryVersion;  // "libraries/2.9"

// Host settings ("host" or "host:port", https): the API host serves licence, profile and search, the web host
// the downloads. None is built in.
inline constexpr const char* kAPIHostProductionSetting = "pictal.api.host.production";
inline constexpr const char* kAPIHostStagingSetting = "pictal.api.host.staging";
inline constexpr const char* kWebHostProductionSetting = "pictal.web.host.production";
inline constexpr const char* kWebHostStagingSetting = "pictal.web.host.staging";

inline constexpr std::string_view kAssetDownloadPath = "/Rest/Libraries/Download";
inline constexpr std::string_view kAssetLicensePath = "/Rest/Libraries/1/Content/License";
inline constexpr std::string_view kAssetProfilePath = "/Rest/Libraries/1/Member/Profile";

// The endpoints of the host settings present when the library loaded (empty for an unset host). Requests
// build their URLs from the settings at each call (PictalAPIURL, PictalWebURL).
ZORVAPPSUPPORT_API extern const UTF8String kAssetDownloadString;
ZORVAPPSUPPORT_API extern const UTF8String kAssetDownloadString_Stage;
ZORVAPPSUPPORT_API extern const UTF8String kAssetLicenseString;
ZORVAPPSUPPORT_API extern const UTF8String kAssetLicenseString_Stage;
ZORVAPPSUPPORT_API extern const UTF8String kAssetProfileString;
ZORVAPPSUPPORT_API extern const UTF8String kAssetProfileString_Stage;

// "https://" + the host of `setting` + path, as the setting reads now; empty for an unset host. For the
// endpoint constants built at load.
UTF8String PictalURLAtLoad(const char* setting, std::string_view path);

// The staging switch, read now.
ZORVAPPSUPPORT_API bool IsStage();

// "https://" + the API (or web) host of the current environment + path. An unset host gives empty text and
// reports one assertion naming the setting: the caller then ends on its not-started path.
ZORVAPPSUPPORT_API ImmutableString PictalAPIURL(std::string_view path);
ZORVAPPSUPPORT_API ImmutableString PictalWebURL(std::string_view path);

// The headers of a request: the interned ones, and the credentials apart (sent after them).
struct PictalHeaders {
  zorvnet::HTTPHeaders mHeaders;
  zorvnet::SecretHeaders mSecretHeaders;
};
// "X-API-KEY" (the current environment's key) and "X-PRODUCT" when the connection is present, then
// "Authorization: Bearer <token>" among the secret headers when the token is not empty.
ZORVAPPSUPPORT_API PictalHeaders BuildPictalHeaders(const std::shared_ptr<ClientPictalConnection>& connection,
                                                    const UTF8String& token);

// Asks the identity-token cache for a token of the current environment's client. The callback gets the
// token's text (empty on a failed fetch) at most once, possibly before this returns on the calling thread.
// False (and no call) for an empty connection or callback, without a cache, or when the cache refuses.
using PictalTokenCallback = std::function<void(const UTF8String& token)>;
ZORVAPPSUPPORT_API bool GetPictalAccessToken(const std::shared_ptr<ClientPictalConnection>& connection,
                                             const PictalTokenCallback& callback);
// Waits for GetPictalAccessToken's token at most 50 s (scaled); true when a non-empty token came in time. A
// later answer is harmless.
ZORVAPPSUPPORT_API bool GetPictalAccessTokenSynchronous(const std::shared_ptr<ClientPictalConnection>& connection,
                                                        UTF8String& token);
// After a 401 to `token`: the cache does not serve that token again for this connection's client.
ZORVAPPSUPPORT_API void ForgetRejectedPictalToken(const std::shared_ptr<ClientPictalConnection>& connection,
                                                  const UTF8String& token);

// The debug-database entry "Graphics.PictalQueryTimeout" (default "10000") in milliseconds: an optional "-"
// and the digits up to the first other character. No digits, or a value beyond 32 bits, gives 0.
ZORVAPPSUPPORT_API std::int32_t GetPictalQueryTimeout();

// Waits for the gate until the time-out (a negative one: one day), then cancels the request and waits for its
// completion at most one more day. Both waits follow the process time scale.
ZORVAPPSUPPORT_API void WaitForPictalResponse(const zorvcore::Guid& requestID,
                                              const std::shared_ptr<zorvcore::threads::OpenOnceGate>& gate,
                                              std::int32_t timeoutMS);

// The URL with its host replaced by the connection's override of the current environment (scheme, port and
// path kept). No connection or no override: the URL unchanged. An override for a URL that does not split:
// empty text, so that nothing is sent.
ZORVAPPSUPPORT_API ImmutableString UpdateURLAuthority(const std::shared_ptr<ClientPictalConnection>& connection,
                                                      const ImmutableString& url);

// name=URLEncode(value) pairs joined by "&", names as given, no leading "?".
using QueryParameters = std::vector<std::pair<UTF8String, UTF8String>>;
ZORVAPPSUPPORT_API UTF8String BuildQueryString(const QueryParameters& parameters);
// Every byte but A-Z a-z 0-9 - _ . ~ as "%XX" (upper-case hex).
ZORVAPPSUPPORT_API UTF8String URLEncode(const UTF8String& text);

// "Standard", "Extended" (exact case) and "" for kNone; anything else asserts and counts as unlicensed.
ZORVAPPSUPPORT_API LicenseType LicenseStringToLicenseType(const UTF8String& inLicenseString);
ZORVAPPSUPPORT_API UTF8String LicenseTypeToLicenseString(LicenseType inLicenseType);

// Integer fields of the service's answers: a JSON integer within [min, max], else std::bad_any_cast (a wrong
// kind or a value that does not fit fails the read instead of keeping low bits). 32-bit fields take -2^31 to
// 2^32 - 1 and keep the bits.
ZORVAPPSUPPORT_API std::int64_t ReadPictalInteger(const std::any& json, std::int64_t min, std::int64_t max);
ZORVAPPSUPPORT_API std::int32_t ReadPictalInt32(const std::any& json);

// The blocking GET every waited request follows. `started` says whether zorvnet took the request; the
// response is empty when none arrived within the query time-out (the request is then cancelled). The caller
// judges the status. `followRedirects` is false only for the asset request.
struct PictalGETOutcome {
  bool started = false;
  std::shared_ptr<zorvnet::Response> response;
};
ZORVAPPSUPPORT_API PictalGETOutcome PictalBlockingGET(const ImmutableString& url, const PictalHeaders& headers,
                                                      bool followRedirects = true);

}  // namespace zorvappsupport::pictal
