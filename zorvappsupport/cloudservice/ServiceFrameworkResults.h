#pragma once
// Result codes of the service framework: configuration, the service manager, the request chains and the
// service resources (0 is success; failures have the top bit set).

#include <zorvcore/Errors.h>

#include "zorvappsupport/cloudservice/CloudServiceResults.h"

namespace zorvappsupport::cloudservice {

// A configuration call refused: the service is configured already, or a required input is empty.
constexpr Result kResultConfigurationRefused = zorvcore::eUnknown;
// The manager refused a registration, unregistration or token change; or a registry parameter is missing.
constexpr Result kResultRefusedByManager = zorvcore::MakeResult(0xA00F000Eu);
// No manager, or no chain for the request.
constexpr Result kResultNoChain = zorvcore::MakeResult(0xA0CB000Du);
// The chain refused to start the request.
constexpr Result kResultChainRefused = zorvcore::MakeResult(0xA0CB000Eu);
// A token was asked for without scopes.
constexpr Result kResultNoScopes = zorvcore::MakeResult(0xA0CB001Cu);

// The steps of loading a service resource.
constexpr Result kResultNoResponse = zorvcore::MakeResult(0xA0CB0015u);
constexpr Result kResultUnsuccessfulStatus = zorvcore::MakeResult(0xA0CB0016u);
constexpr Result kResultContentTypeRefused = zorvcore::MakeResult(0xA0CB0017u);
constexpr Result kResultEmptyBody = zorvcore::MakeResult(0xA0CB0018u);
constexpr Result kResultBodyNotReadable = zorvcore::MakeResult(0xA0CB0019u);
constexpr Result kResultBodyReadFailed = zorvcore::MakeResult(0xA0CB001Au);

}  // namespace zorvappsupport::cloudservice
