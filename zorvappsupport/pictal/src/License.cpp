/*
 * Asks the Pictal service what licence an asset can get and licenses it, with blocking calls and
 * one asynchronous call. An access token comes first; the headers built from it and a URL with the
 * encoded content id then go out as a GET. The payload is parsed into an untyped JSON tree, which
 * the JSONConvert readers at the end turn into records. A 401 makes the token cache forget the
 * token before the outcome is judged. Parse failures do not leave these functions as exceptions:
 * they assert and become false or a failed callback.
 */
#include "zorvappsupport/pictal/License.h"

#include <exception>
#include <typeinfo>

#include <zorvcore/Assert.h>
#include <zorvcore/Json.h>
#include <zorvcore/Locale.h>
#include <zorvnet/Configuration.h>
#include <zorvnet/Requests.h>

#include "zorvappsupport/pictal/src/MemberReading.h"

namespace zorvappsupport::pictal {
namespace {

namespace ser = zorvcore::serialization;

UTF8String U8(const char* text) { return zorvcore::Std8ToUTF8String(text); }

// A null response counts as failure, so callers may dereference the response once this gives true.
// Both ends of the range are included: 204 passes, 304 does not.
bool IsSuccess(const std::shared_ptr<zorvnet::Response>& response) {
  return response && response->GetStatus() >= 200 && response->GetStatus() <= 299;
}

void ForgetTokenOn401(const std::shared_ptr<zorvnet::Response>& response,
                      const std::shared_ptr<ClientPictalConnection>& connection, const UTF8String& token) {
  // Only 401 speaks against the token itself. Other failures, such as 403 or 500, leave it in the
  // cache for the next request.
  if (response && response->GetStatus() == 401) ForgetRejectedPictalToken(connection, token);
}

// The licence endpoint of the current environment with "?content_id=" and the encoded id; empty when the
// host is not set.
UTF8String LicenseURL(const UTF8String& contentID) {
  const ImmutableString base = PictalAPIURL(kAssetLicensePath);
  // Without this test the result would be a bare "?content_id=..." that callers could not tell
  // from a usable URL.
  if (base.empty()) return {};
  UTF8String url = base.ToUTF8String();
  url += U8("?content_id=");
  url += URLEncode(contentID);
  return url;
}

// The parsed root of a payload (after the wrapping convention); throws "JSON not well-formed".
std::shared_ptr<std::any> ParsePayload(const zorvnet::Response& response, const char* typeName) {
  std::shared_ptr<std::any> root = ser::JSONParse(response.GetPayloadAsUTF8String());
  if (!root) ser::detail::ReportNotWellFormed(U8(typeName));
  return root;
}

bool HasText(const std::any& object, const char* key) {
  // The object test comes first, so a list or number standing where an object is expected gives
  // false and is not asked for a key.
  return ser::IsJSONObject(object) && ser::ObjectHasProperty(object, key, true);
}

}  // namespace

// Blocks the calling thread until the token arrives or the token wait runs out. The token itself
// is dropped; only the fact that one was obtained matters.
bool CanConnectWithPictal(const std::shared_ptr<ClientPictalConnection>& connection) {
  UTF8String token;
  return GetPictalAccessTokenSynchronous(connection, token);
}

void GetPictalAssetLicenseInfo(const UTF16String& contentID, const std::shared_ptr<ClientPictalConnection>& connection,
                               PictalAssetLicenseInfo& info) {
  // Has to start empty, because the synchronous fetch reports success by whether the string is
  // non-empty at the end.
  UTF8String token;
  if (!GetPictalAccessTokenSynchronous(connection, token)) return;
  PictalLicense license;
  // On this and the earlier return, info keeps what the caller put in it, so the caller's initial
  // values stand for "unknown".
  if (!GetPictalAssetLicenseInfoInternal(zorvcore::UTF16to8(contentID), token, connection, license)) return;
  const PurchaseOptions& options = license.mPurchaseOptions;
  // Any state but this one counts as licensable, including states this code does not know.
  info.mCanLicense = options.mState != U8("not_possible");
  // Both parts must hold: a checkout the service asks for is passed on only when the entitlement
  // is also marked is_tce.
  info.mCheckoutRequired = license.mAvailableEntitlement.mIsTCE && options.mRequiresCheckout;
  info.mMessage = options.mMessage;
  // Cleared first, so that a URL left in info by an earlier query does not survive when this asset
  // has none.
  info.mURL.clear();
  if (!options.mURL.empty()) info.mURL = options.mURL.ToUTF8String();
}

// Fills license only when it returns true; on each failure the caller's object stays as it was.
// The caller supplies the token, and this function does not fetch another after a 401.
bool GetPictalAssetLicenseInfoInternal(const UTF8String& contentID, const UTF8String& token,
                                       const std::shared_ptr<ClientPictalConnection>& connection,
                                       PictalLicense& license) {
  if (!connection) return false;
  try {
    PictalHeaders headers = BuildPictalHeaders(connection, token);
    // Emplacing into a map does not replace an existing entry, so the key is erased first to make
    // sure this value is the one sent.
    headers.mHeaders.erase(kHeaderKey_XProductLocationKey);
    headers.mHeaders.emplace(kHeaderKey_XProductLocationKey, kHeaderValue_LicenseLibraryVersion);
    const ImmutableString base = PictalAPIURL(kAssetProfilePath);
    if (base.empty()) return false;
    UTF8String url = base.ToUTF8String();
    url += U8("?content_id=");
    url += URLEncode(contentID);
    url += U8("&locale=");
    url += URLEncode(zorvcore::UTF16to8(zorvcore::Locale::ApplicationLanguage()));
    const PictalGETOutcome outcome = PictalBlockingGET(UpdateURLAuthority(connection, ImmutableString(url)), headers);
    // Must come before the success test, which returns on a 401 and would leave the rejected token
    // in the cache.
    ForgetTokenOn401(outcome.response, connection, token);
    if (!IsSuccess(outcome.response)) return false;
    const std::shared_ptr<std::any> parsed = ParsePayload(*outcome.response, "zorvappsupport::pictal::PictalLicense");
    // The converter is called directly here, so the wrapping is taken off by hand. The same root
    // is looked at again below for the purchase options, and parsed has to stay alive while root
    // refers to it.
    const std::any& root = ser::detail::UnwrapSerializedValue(*parsed);
    // Read into a local first, because the check that follows can still reject the answer.
    PictalLicense read = ser::JSONConvert<PictalLicense>::FromJSON(root);
    // Without the purchase options' state the answer says nothing about this asset.
    const std::shared_ptr<std::any> options = ser::GetVariantInObject(root, "purchase_options");
    if (!options || !HasText(*options, "state")) return false;
    license = std::move(read);
    return true;
  } catch (const std::bad_any_cast& e) {
    ZORV_ASSERT_MSG(false, "Exception caught in zorvappsupport::pictal::GetPictalAssetLicenseInfoInternal with error "
                               << e.what());
  } catch (...) {
    ZORV_ASSERT_MSG(0, "");
  }
  return false;
}

// Returns without waiting for the licence request, although fetching the token blocks. The outcome
// arrives through the callback: from fail() when no request gets going, otherwise from
// LicenseAssetFinished.
void LicenseAsset(const UTF16String& contentID, LicenseType type,
                  const std::shared_ptr<ClientPictalConnection>& connection,
                  const std::shared_ptr<LicenseCallback>& callback) {
  // Captures the callback by reference, which works only because fail is called before this
  // function returns. The request's own lambda below copies what it needs.
  const auto fail = [&callback] {
    if (callback && *callback) (*callback)(false, LicenseType::kNone, ImmutableString());
  };
  UTF8String token;
  if (!GetPictalAccessTokenSynchronous(connection, token)) return fail();
  const PictalHeaders headers = BuildPictalHeaders(connection, token);
  const UTF8String id = zorvcore::UTF16to8(contentID);
  UTF8String url = LicenseURL(id);
  if (url.empty()) return fail();
  // The standard licence is requested by leaving the parameter out. kExtended adds
  // "&license=Extended"; kNone has an empty name and so adds nothing either.
  if (type != LicenseType::kStandard) {
    const UTF8String name = LicenseTypeToLicenseString(type);
    if (!name.empty()) {
      url += U8("&license=");
      url += name;
    }
  }
  // A pending request must not keep the connection alive. If the connection is gone when the
  // answer comes, lock() gives null and ForgetRejectedPictalToken does nothing.
  const std::weak_ptr<ClientPictalConnection> weakConnection = connection;
  const bool started = zorvnet::GET(
      zorvcore::Guid::CreateUnique(),
      [id, callback, weakConnection, token](const zorvcore::Guid& requestID,
                                            const std::shared_ptr<zorvnet::Response>& response) {
        ForgetTokenOn401(response, weakConnection.lock(), token);
        LicenseAssetFinished(requestID, response, id, callback);
      },
      ImmutableString(url), headers.mHeaders, headers.mSecretHeaders, zorvnet::Configuration());
  if (!started) fail();
}

// Calls the callback once, whatever the response was. A null response, a status outside 2xx, an
// unreadable payload or an answer without this content id gives false, kNone and an empty URL.
void LicenseAssetFinished(const zorvcore::Guid&, const std::shared_ptr<zorvnet::Response>& response,
                          const UTF8String& contentID, const std::shared_ptr<LicenseCallback>& callback) {
  if (!callback || !*callback) return;
  bool success = false;
  LicenseType type = LicenseType::kNone;
  ImmutableString url;
  if (IsSuccess(response)) {
    try {
      const std::shared_ptr<std::any> parsed = ParsePayload(*response, "zorvappsupport::pictal::LicenseResponse");
      const LicenseResponse read = ser::Serializer<LicenseResponse>::FromJSON(*parsed);
      // The contents are keyed by content id, so the id has to be the same UTF-8 text that was put
      // in the request.
      const auto found = read.mContents.find(contentID);
      if (found != read.mContents.end()) {
        // An unrecognized or empty licence name gives kNone, yet success is still true, so
        // receivers have to look at both values.
        type = LicenseStringToLicenseType(found->second.mPurchaseDetails.mLicense);
        url = found->second.mPurchaseDetails.mURL;
        success = true;
      }
    } catch (const std::bad_any_cast& e) {
      ZORV_ASSERT_MSG(false, "Exception caught in zorvappsupport::pictal::LicenseAsset with error " << e.what());
    } catch (...) {
      ZORV_ASSERT_MSG(0, "");
    }
  }
  (*callback)(success, type, url);
}

// Blocking counterpart of LicenseAsset that hands over the whole response. It sends no licence
// parameter, takes the token from the caller, and assigns response only after a complete
// conversion.
bool PurchaseLicense(const UTF16String& contentID, const UTF8String& token,
                     const std::shared_ptr<ClientPictalConnection>& connection, LicenseResponse& response) {
  if (!connection) return false;
  try {
    const PictalHeaders headers = BuildPictalHeaders(connection, token);
    const UTF8String url = LicenseURL(zorvcore::UTF16to8(contentID));
    if (url.empty()) return false;
    const PictalGETOutcome outcome = PictalBlockingGET(UpdateURLAuthority(connection, ImmutableString(url)), headers);
    ForgetTokenOn401(outcome.response, connection, token);
    if (!IsSuccess(outcome.response)) return false;
    const std::shared_ptr<std::any> parsed = ParsePayload(*outcome.response, "zorvappsupport::pictal::LicenseResponse");
    response = ser::Serializer<LicenseResponse>::FromJSON(*parsed);
    return true;
  } catch (const std::bad_any_cast& e) {
    ZORV_ASSERT_MSG(false, "Exception caught in PictalSource::License with error " << e.what());
  } catch (...) {
    ZORV_ASSERT_MSG(0, "");
  }
  return false;
}

}  // namespace zorvappsupport::pictal

namespace zorvcore::serialization {

namespace pt = zorvappsupport::pictal;

using zorvappsupport::pictal::reading::ReadOptional;
using zorvappsupport::pictal::reading::RequireObject;

pt::AvailableEntitlement JSONConvert<pt::AvailableEntitlement>::FromJSON(const std::any& json) {
  const std::any& o = RequireObject(json);
  pt::AvailableEntitlement e;
  // Quota is optional, but a key that is present with null is reported as missing. In both cases
  // mQuota keeps its default and reading goes on.
  if (ObjectHasProperty(o, "quota")) {
    const std::shared_ptr<std::any> quota = GetVariantInObject(o, "quota");
    if (quota && !IsJSONNull(*quota)) {
      // Accepts the unsigned 32-bit range too and wraps it: 4294967295 becomes -1.
      e.mQuota = pt::ReadPictalInt32(*quota);
    } else {
      detail::ReportMissingKey(zorvcore::Std8ToUTF8String("quota"));
    }
  }
  ReadOptional(o, "has_credit_model", e.mHasCreditModel);
  ReadOptional(o, "has_agency_model", e.mHasAgencyModel);
  ReadOptional(o, "is_tce", e.mIsTCE);
  return e;
}

// A record without requires_checkout or url is normal, and those fields keep their defaults.
// GetPictalAssetLicenseInfo relies on this when it tests whether mURL is empty.
pt::PurchaseOptions JSONConvert<pt::PurchaseOptions>::FromJSON(const std::any& json) {
  const std::any& o = RequireObject(json);
  pt::PurchaseOptions p;
  ExtractPropertyFromObject(o, "state", p.mState);
  ReadOptional(o, "requires_checkout", p.mRequiresCheckout);
  ExtractPropertyFromObject(o, "message", p.mMessage);
  ReadOptional(o, "url", p.mURL);
  return p;
}

pt::PictalLicense JSONConvert<pt::PictalLicense>::FromJSON(const std::any& json) {
  const std::any& o = RequireObject(json);
  pt::PictalLicense l;
  ReadOptional(o, "available_entitlement", l.mAvailableEntitlement);
  ExtractPropertyFromObject(o, "purchase_options", l.mPurchaseOptions);
  return l;
}

// Date, url and duration may be absent without a report. An absent url reaches the LicenseAsset
// callback as the field's default.
pt::PurchaseDetails JSONConvert<pt::PurchaseDetails>::FromJSON(const std::any& json) {
  const std::any& o = RequireObject(json);
  pt::PurchaseDetails d;
  ExtractPropertyFromObject(o, "state", d.mState);
  ExtractPropertyFromObject(o, "license", d.mLicense);
  ReadOptional(o, "date", d.mDate);
  ReadOptional(o, "url", d.mURL);
  ExtractPropertyFromObject(o, "content_type", d.mContentType);
  ExtractPropertyFromObject(o, "width", d.mWidth);
  ExtractPropertyFromObject(o, "height", d.mHeight);
  ReadOptional(o, "duration", d.mDuration);
  return d;
}

pt::LicensedContentItem JSONConvert<pt::LicensedContentItem>::FromJSON(const std::any& json) {
  const std::any& o = RequireObject(json);
  pt::LicensedContentItem item;
  ExtractPropertyFromObject(o, "content_id", item.mContentID);
  ExtractPropertyFromObject(o, "size", item.mSize);
  ExtractPropertyFromObject(o, "purchase_details", item.mPurchaseDetails);
  return item;
}

// The keys of mContents are what LicenseAssetFinished searches for the requested id.
pt::LicenseResponse JSONConvert<pt::LicenseResponse>::FromJSON(const std::any& json) {
  const std::any& o = RequireObject(json);
  pt::LicenseResponse r;
  ExtractPropertyFromObject(o, "contents", r.mContents);
  return r;
}

}  // namespace zorvcore::serialization
