#pragma once
// Header names, media types and URL pieces the library and its callers share.
// Header names are upper case: the names of a Response's headers are upper-cased on arrival, so these constants
// find them in its multimap directly. Servers compare names without regard to case.

#include <zorvcore/ImmutableString.h>
#include <zorvcore/Strings.h>

namespace zorvnet {

extern const zorvcore::ImmutableString kHEADER_ACCEPT;                 // "ACCEPT"
extern const zorvcore::ImmutableString kHEADER_AUTHORIZATION;          // "AUTHORIZATION"
extern const zorvcore::ImmutableString kHEADER_CONTENT_LENGTH;         // "CONTENT-LENGTH"
extern const zorvcore::ImmutableString kHEADER_CONTENT_TYPE;           // "CONTENT-TYPE"
extern const zorvcore::ImmutableString kHEADER_ETAG;                   // "ETAG"
extern const zorvcore::ImmutableString kHEADER_LOCATION;               // "LOCATION"
extern const zorvcore::ImmutableString kHEADER_XAPI_KEY;               // "X-API-KEY"
extern const zorvcore::ImmutableString kHEADER_XMORVEX_APP_ID;         // "X-MORVEX-APP-ID"
extern const zorvcore::ImmutableString kHEADER_XREQUEST_ID;            // "X-REQUEST-ID"

extern const zorvcore::ImmutableString kHEADER_CONTENT_TYPE_APPLICATION_JSON;      // "application/json"
extern const zorvcore::ImmutableString kHEADER_CONTENT_TYPE_APPLICATION_HAL_JSON;  // "application/hal+json"
extern const zorvcore::ImmutableString kHEADER_CONTENT_TYPE_APPLICATION_WWW_FORM_URLENCODED;
                                                                       // "application/x-www-form-urlencoded"

extern const zorvcore::ImmutableString kURI_SCHEME_HTTP;       // "http"
extern const zorvcore::ImmutableString kURI_SCHEME_HTTPS;      // "https"
extern const zorvcore::ImmutableString kURI_SCHEME_SEPARATOR;  // "://"

// Put in front of an access token to make the value of the Authorization header: "Bearer ".
extern const zorvcore::UTF8String kBearerTokenPrefix;

}  // namespace zorvnet
