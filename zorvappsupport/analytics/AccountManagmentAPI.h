#pragma once
// The user-tracking-flag request and the URL building it shares with the Pictal client.
//
// IssueFetchUserTrackingRequest asks the user-data service whether the signed-in user's account carries the
// tracking flag "PII": a token for the client id "ZORV-PIIP" and the scope "piip_read" from the identity-token
// cache, then one GET "https://" + host + "/fetch_user_tracking_flag" with the headers "user-guid" (the user's
// Morvex ID, empty without a user), "Access-Token" and an Accept of JSON. Host and client secret are the settings
// "piip.host.production" / "piip.host.staging" and "piip.client_secret.production" / "piip.client_secret.staging",
// chosen by the staging switch when each is needed.
//
// Contract:
// - true: the token request was accepted; `callback` then runs exactly once, on whichever thread answers (inside
//   this call when a token is cached, else the token host's or the network's thread), with (0, true) for
//   "PII", (0, false) for any other flag or none, or a failure code and false (the token cache's code, or
//   zorvcore::eUnknown for a GET not started, no answer, a status outside 200..299 or an unreadable answer).
// - false: no token cache, the cache refused the request, or the client secret setting is empty or malformed
//   (reported); the callback is never called. `callback` must not be empty.
// - ComposeURI: any thread; no state.

#include <cstdint>
#include <functional>
#include <optional>

#include <zorvcore/ImmutableString.h>

#include "zorvappsupport/Export.h"

namespace zorvappsupport::analytics {

// scheme + "://" + host, then ":" + port when present, then the path when present and not empty, with a "/"
// put in front when it does not begin with one.
ZORVAPPSUPPORT_API zorvcore::ImmutableString ComposeURI(const zorvcore::ImmutableString& scheme,
                                                        const zorvcore::ImmutableString& host,
                                                        std::optional<std::uint32_t> port,
                                                        const std::optional<zorvcore::ImmutableString>& path);

ZORVAPPSUPPORT_API bool IssueFetchUserTrackingRequest(const std::function<void(int, bool)>& callback);

}  // namespace zorvappsupport::analytics
