#pragma once
// The remote feature-flag service "Sluvane": which features are switched on, per product and platform.
//
// Off unless the host calls EnableSluvane(true) before the core library runs the registrar
// "zorvappsupport::sluvane". Then, when the cached answer (the feature-flag cache of the source "Sluvane",
// zorvappsupport/feature/FeatureCache.h) has expired, the first user-changed notification starts one download
// per process: a bearer token from the identity-token cache, one GET, and the reply written whole into the
// deferred-write key. App state 5 promotes that key to the live key, so downloaded flags take effect from the
// next launch on, never in the process that fetched them.
//
// Contract:
// - IsFeatureEnabledSluvane may be called on any thread; it reads the live key from the registry on every call
//   (no in-memory copy) and falls back to IsFeatureEnabled (BetaFeature.h) for a feature without an override.
//   The switch and the expiry play no part in the answer.
// - The settings (debug-database entries, no built-in values) name the service:
//   "zorvappsupport.sluvane.origin.production" / ".origin.staging" (https origins),
//   "zorvappsupport.sluvane.client_id.production" (the identity client id; the "x-api-key" in production),
//   "zorvappsupport.sluvane.client_id.staging" (the "x-api-key" in staging) and
//   "zorvappsupport.sluvane.client_secret.production" / ".client_secret.staging". An empty one that the
//   environment needs stops the download before any request.
// - Failures (no user, no token, a status other than 200, a malformed reply, a dropped connection) leave both
//   cache keys as they are; a status other than 200 (a dropped connection included) logs the "error" event,
//   a malformed reply with status 200 is only traced. A reply over 1 MiB, with more than 1000 flags or a flag
//   payload over 16 KiB counts as malformed. A flag whose name is empty or holds "", or whose value is not
//   Base64, is skipped (and counted in a trace). Nothing here raises, and no token, secret or "x-api-key"
//   value is ever traced.

#include "zorvappsupport/Export.h"

namespace zorvappsupport::feature {

// Sets the switch; read by the registrar's initialization hook.
ZORVAPPSUPPORT_API void EnableSluvane(bool enable);
// The live key's override of the feature ("kOn" true, "kOff" false), else IsFeatureEnabled(featureId).
ZORVAPPSUPPORT_API bool IsFeatureEnabledSluvane(const char* featureId);

}  // namespace zorvappsupport::feature
