#pragma once
// Licence information and licensing of Pictal assets: the member-profile question (can this asset be
// licensed, must the user check out), licensing with a callback (LicenseAsset) and the blocking licence call
// of the asset download (PurchaseLicense), with the records their answers are read into.
//
// Threads: CanConnectWithPictal, GetPictalAssetLicenseInfo(Internal) and PurchaseLicense block their caller
// (the token wait, then the query time-out plus at most a day). LicenseAsset blocks only for the token; its
// callback runs once, on a zorvnet thread, or on the calling thread when no token came or nothing was sent.
// Content ids and the locale are percent-encoded into the queries. Only 2xx answers are read; a 401 makes
// the token cache forget the rejected token. Failures report an assertion and take the failure path.

#include <functional>
#include <map>
#include <memory>

#include <zorvcore/Guid.h>
#include <zorvcore/JsonSerializer.h>
#include <zorvcore/Strings.h>
#include <zorvnet/Response.h>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/pictal/PictalTypes.h"

namespace zorvappsupport::pictal {

using zorvcore::UTF16String;

struct ZORVAPPSUPPORT_API PictalAssetLicenseInfo {
  bool mCanLicense = false;
  bool mCheckoutRequired = false;
  UTF8String mMessage;
  UTF8String mURL;
};

struct AvailableEntitlement {
  std::int32_t mQuota = 0;
  bool mHasCreditModel = false;
  bool mHasAgencyModel = false;
  bool mIsTCE = false;
};

struct PurchaseOptions {
  UTF8String mState;
  bool mRequiresCheckout = true;
  UTF8String mMessage;
  ImmutableString mURL;
};

struct PictalLicense {
  AvailableEntitlement mAvailableEntitlement;
  PurchaseOptions mPurchaseOptions;
};

struct PurchaseDetails {
  UTF8String mState;
  UTF8String mLicense;
  UTF8String mDate;
  ImmutableString mURL;
  ImmutableString mContentType;
  float mWidth = 0;
  float mHeight = 0;
  float mDuration = 0;
};

struct LicensedContentItem {
  UTF8String mContentID;
  UTF8String mSize;
  PurchaseDetails mPurchaseDetails;
};

struct LicenseResponse {
  std::map<UTF8String, LicensedContentItem> mContents;
};

// True when a token for the connection comes; nothing is sent to the service.
ZORVAPPSUPPORT_API bool CanConnectWithPictal(const std::shared_ptr<ClientPictalConnection>& connection);

// Fills `info` from the member profile; leaves it untouched on any failure.
ZORVAPPSUPPORT_API void GetPictalAssetLicenseInfo(const UTF16String& contentID,
                                                  const std::shared_ptr<ClientPictalConnection>& connection,
                                                  PictalAssetLicenseInfo& info);
// The profile request; true and `license` filled for a 2xx answer that holds "purchase_options" with its
// "state". `license` is untouched otherwise.
bool GetPictalAssetLicenseInfoInternal(const UTF8String& contentID, const UTF8String& token,
                                       const std::shared_ptr<ClientPictalConnection>& connection,
                                       PictalLicense& license);

// success, licence type, download URL.
using LicenseCallback = std::function<void(bool success, LicenseType type, const ImmutableString& url)>;
// Licenses the asset; the callback (when the pointer and the function are both non-empty) runs once.
ZORVAPPSUPPORT_API void LicenseAsset(const UTF16String& contentID, LicenseType type,
                                     const std::shared_ptr<ClientPictalConnection>& connection,
                                     const std::shared_ptr<LicenseCallback>& callback);
// The completion of LicenseAsset: reads a 2xx answer that names the content id; (false, kNone, "") otherwise.
void LicenseAssetFinished(const zorvcore::Guid& requestID, const std::shared_ptr<zorvnet::Response>& response,
                          const UTF8String& contentID, const std::shared_ptr<LicenseCallback>& callback);

// The blocking licence request (the service's default licence); true and `response` filled for a 2xx answer.
bool PurchaseLicense(const UTF16String& contentID, const UTF8String& token,
                     const std::shared_ptr<ClientPictalConnection>& connection, LicenseResponse& response);

}  // namespace zorvappsupport::pictal

namespace zorvcore::serialization {

#define ZORV_PICTAL_LICENSE_READER(Type)                                   \
  template <>                                                              \
  struct ZORVAPPSUPPORT_API JSONConvert<zorvappsupport::pictal::Type> {    \
    static zorvappsupport::pictal::Type FromJSON(const std::any& json);    \
  };
ZORV_PICTAL_LICENSE_READER(AvailableEntitlement)
ZORV_PICTAL_LICENSE_READER(PurchaseOptions)
ZORV_PICTAL_LICENSE_READER(PictalLicense)
ZORV_PICTAL_LICENSE_READER(PurchaseDetails)
ZORV_PICTAL_LICENSE_READER(LicensedContentItem)
ZORV_PICTAL_LICENSE_READER(LicenseResponse)
#undef ZORV_PICTAL_LICENSE_READER

}  // namespace zorvcore::serialization
