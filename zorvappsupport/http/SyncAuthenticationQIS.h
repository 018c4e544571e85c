#pragma once
// The identity service's calls: trade a refresh token for an access token, invalidate a device token, fetch the
// signed-in user's profile. Each builds its request, hands it to zorvnet's global request processor and returns
// the request id at once; the callback then runs once, on zorvnet's callback thread, with the environment, the
// answer read into a QISResponse (with a localized errorMessage on failure) and zorvnet's response. A request
// that is not started (refused by zorvnet, or missing client credentials) gives a nil id and no callback.
//
// Client credentials are settings, never built in: the debug-database entries "kZORV_QIS_CLIENT_ID",
// "kZORV_QIS_CLIENT_SECRET_GM" (production) and "kZORV_QIS_CLIENT_SECRET_STAGE" (staging). The service and
// account-site URLs default to the constants below and may be set under the same names.
// Secrets travel in "application/x-www-form-urlencoded" POST bodies, and the profile's token in the request's
// secret query; never in an interned URL or a trace.

#include <functional>
#include <memory>

#include <zorvcore/Guid.h>
#include <zorvcore/ImmutableString.h>
#include <zorvcore/Strings.h>
#include <zorvnet/RequestProcessor.h>
#include <zorvnet/Response.h>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/cloudservice/QISResponse.h"

namespace zorvappsupport {

// The environment: 0 production, 1 staging.
enum QISAuth_Scheme : int { kQISAuthSchemeProduction = 0, kQISAuthSchemeStaging = 1 };

using QISCallback = std::function<void(QISAuth_Scheme scheme, const QISResponse& answer,
                                       const std::shared_ptr<zorvnet::Response>& response)>;

// Default base URLs: the identity service (ending in "/qis") and the account web site, per environment.
ZORVAPPSUPPORT_API extern const zorvcore::ImmutableString kQIS_GM_SERVER;
ZORVAPPSUPPORT_API extern const zorvcore::ImmutableString kQIS_GM_SERVER_REDIRECT;
ZORVAPPSUPPORT_API extern const zorvcore::ImmutableString kQIS_STAGE_SERVER;
ZORVAPPSUPPORT_API extern const zorvcore::ImmutableString kQIS_STAGE_SERVER_REDIRECT;

// Names of the settings that hold the client credentials.
ZORVAPPSUPPORT_API extern const char* const kZORV_QIS_CLIENT_ID;
ZORVAPPSUPPORT_API extern const char* const kZORV_QIS_CLIENT_SECRET_GM;
ZORVAPPSUPPORT_API extern const char* const kZORV_QIS_CLIENT_SECRET_STAGE;

// POST <server>/token/v1 with client_id, client_secret, grant_type=refresh_token, scope=openid, redirect_uri
// and refresh_token. Each empty text takes its setting or default for the scheme; with no client id or secret
// at all the request is refused.
ZORVAPPSUPPORT_API zorvcore::Guid QISRefreshAuthenticate(QISAuth_Scheme scheme, const QISCallback& callback,
                                                         const zorvcore::UTF8String& refreshToken,
                                                         const zorvcore::UTF8String& serverURL,
                                                         const zorvcore::UTF8String& redirectURL,
                                                         const zorvcore::UTF8String& clientID,
                                                         const zorvcore::UTF8String& clientSecret);

// POST <server>/invalidate_token/v1 with token_type=device_token, token and cascading=all. The callback gets an
// empty record and the response as received.
ZORVAPPSUPPORT_API zorvcore::Guid QISLogout(QISAuth_Scheme scheme, const QISCallback& callback,
                                            const zorvcore::UTF8String& token, const zorvcore::UTF8String& serverURL);

// GET <server of the scheme>/profile/v1?bearer_token=<the URL-encoded token>.
ZORVAPPSUPPORT_API zorvcore::Guid QISProfile(QISAuth_Scheme scheme, const zorvcore::UTF8String& token,
                                             const QISCallback& callback);

// The processor the calls send through: zorvnet's global request processor.
ZORVAPPSUPPORT_API std::shared_ptr<zorvnet::http::RequestProcessor> GetGlobalSyncProcessor();

}  // namespace zorvappsupport
