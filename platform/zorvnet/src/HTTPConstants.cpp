/*
 * Defines the header names, media types, URL scheme parts and bearer prefix that the library's
 * code compares against or writes into requests. Header names are held in upper case, media types
 * and schemes in lower case.
 */
#include "zorvnet/HTTPConstants.h"

namespace zorvnet {

using zorvcore::ImmutableString;

const ImmutableString kHEADER_ACCEPT("ACCEPT");
const ImmutableString kHEADER_AUTHORIZATION("AUTHORIZATION");
const ImmutableString kHEADER_CONTENT_LENGTH("CONTENT-LENGTH");
const ImmutableString kHEADER_CONTENT_TYPE("CONTENT-TYPE");
const ImmutableString kHEADER_ETAG("ETAG");
const ImmutableString kHEADER_LOCATION("LOCATION");
const ImmutableString kHEADER_XAPI_KEY("X-API-KEY");
const ImmutableString kHEADER_XMORVEX_APP_ID("X-MORVEX-APP-ID");
const ImmutableString kHEADER_XREQUEST_ID("X-REQUEST-ID");

const ImmutableString kHEADER_CONTENT_TYPE_APPLICATION_JSON("application/json");
const ImmutableString kHEADER_CONTENT_TYPE_APPLICATION_HAL_JSON("application/hal+json");
const ImmutableString kHEADER_CONTENT_TYPE_APPLICATION_WWW_FORM_URLENCODED("application/x-www-form-urlencoded");

const ImmutableString kURI_SCHEME_HTTP("http");
const ImmutableString kURI_SCHEME_HTTPS("https");
const ImmutableString kURI_SCHEME_SEPARATOR("://");

// The trailing space belongs to the prefix, so a token can follow directly: "Bearer " and "abc"
// give "Bearer abc".
const zorvcore::UTF8String kBearerTokenPrefix = zorvcore::Std8ToUTF8String("Bearer ");

}  // namespace zorvnet
