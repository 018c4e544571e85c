#pragma once
// Result codes of the identity-token functions (0 is success; failures have the top bit set).

#include <zorvcore/Errors.h>

namespace zorvappsupport::cloudservice {

using zorvcore::Result;

// The host answered a token request with an empty body and a status from 101 to 304.
constexpr Result kResultEmptyTokenAnswer = zorvcore::MakeResult(0xA0CB0010u);
// No token source: the host has no suitable function registered, or it refused the request.
constexpr Result kResultNoTokenSource = zorvcore::MakeResult(0xA0CB0011u);
// A required input (a scope set or a text) was empty.
constexpr Result kResultEmptyInput = zorvcore::MakeResult(0xA0CB001Du);
// The host answered with an empty body and any other status, or an empty mobile token or jump URL.
constexpr Result kResultEmptyAnswer = zorvcore::MakeResult(0xA0CB001Fu);
// The host's answer held no access token.
constexpr Result kResultNoAccessToken = zorvcore::MakeResult(0xA0CB0021u);
// The answer function passed in was empty.
constexpr Result kResultEmptyAnswerFunction = zorvcore::MakeResult(0xA0CB0022u);

}  // namespace zorvappsupport::cloudservice
