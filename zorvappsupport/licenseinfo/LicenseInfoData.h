#pragma once
// The signed-in user's record as the host pushes it. A plain value: every member is empty by default, and two
// records are equal only when every member holds the same bytes.

#include <string>

#include <zorvcore/Strings.h>

#include "zorvappsupport/Export.h"

namespace zorvappsupport::LicenseInfo {

struct LicenseInfoData {
  zorvcore::UTF8String mUserGUID;      // the identity service's id of the user
  zorvcore::UTF8String mUserEmail;     // sign-in e-mail address
  std::string mServiceLevel;
  zorvcore::UTF8String mUserName;
  zorvcore::UTF8String mAccountType;
  zorvcore::UTF8String mDeviceID;      // the identity service's device id
  std::string mAppID;                  // the host application's id
  std::string mAPIKey;                 // sent in the API-key header by the web-service clients
};

ZORVAPPSUPPORT_API bool operator==(const LicenseInfoData& a, const LicenseInfoData& b);

}  // namespace zorvappsupport::LicenseInfo
