#pragma once
// Features of the host that are switched off in some regions. A feature is registered once with the regions
// that restrict it (bit N of the word for region N); the host sets the user's country code, which selects a
// region of the table (1: "CN", 2: "IN"); anyone may then ask whether a feature is enabled. The library
// registers "about_artist_url" (restricted in region 1) in the initialization hook of the registrar
// "RegisterRegulatedFeature::GlobalRegulatedServices".
//
// Contract:
// - Every function may be called from any thread. Registrations are never removed.
// - The region is 0 (none) until a listed code is set; a code that no region lists leaves the region as it
//   was. The debug-database entry "zorvappsupport.RegulatedServicesCountryCode", when not empty, replaces
//   every code the host sets.
// - Callbacks run on every SetRegulatedServicesCountryCode, on its thread, in byte order of their names,
//   from a copy taken under the callbacks' lock and called without any lock: a callback may ask
//   IsRegulatedFeatureEnabled (it sees the new region) and may register or remove callbacks; one removed
//   while the copy is being called is still called from that copy. A callback's exception leaves
//   SetRegulatedServicesCountryCode and the later callbacks are not called.

#include <functional>
#include <map>
#include <set>
#include <string>

#include <zorvcore/Errors.h>
#include <zorvcore/Flags.h>

#include "zorvappsupport/Export.h"

namespace zorvappsupport::feature {

using RegulatedRegions = zorvcore::utility::Flags<unsigned int>;
// Feature id to the country codes of every region of the table that restricts it.
using RegulatedFeatureMap = std::map<std::string, std::set<std::string>>;

// Result code of a second registration of one feature id.
inline constexpr zorvcore::Result kResultRegulatedFeatureAlreadyRegistered = zorvcore::MakeResult(0xF865001Eu);

// Registers `featureId` as restricted in `restrictedRegions`. No region at all: an assertion, nothing stored.
// An id registered before raises zorv_exception (kResultRegulatedFeatureAlreadyRegistered, with the site
// under the core library's debug keys) and keeps the first registration.
ZORVAPPSUPPORT_API void RegisterRegulatedFeature(const std::string& featureId, RegulatedRegions restrictedRegions);
// False when the feature is restricted in the current region. An id never registered: an assertion, true.
ZORVAPPSUPPORT_API bool IsRegulatedFeatureEnabled(const std::string& featureId);
// Selects the region that lists `countryCode` (exact, case-sensitive), then runs the callbacks.
ZORVAPPSUPPORT_API void SetRegulatedServicesCountryCode(const std::string& countryCode);
// Stores `callback` under `name`, replacing the one stored before. A callable that holds nothing: false.
ZORVAPPSUPPORT_API bool RegisterRegulatedServicesCallback(const std::string& name, std::function<void()> callback);
// Whether a callback of that name was removed.
ZORVAPPSUPPORT_API bool UnregisterRegulatedServicesCallback(const std::string& name);
// Every registered feature; one whose bits name no region of the table is listed with no code.
ZORVAPPSUPPORT_API RegulatedFeatureMap GetRegulatedFeatureMap();

}  // namespace zorvappsupport::feature
