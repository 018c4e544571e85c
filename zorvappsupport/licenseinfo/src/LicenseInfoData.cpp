/*
 * Equality of two licence records compares eight fields, user, service level, account, device, app
 * and API key, and stops at the first mismatch.
 */
#include "zorvappsupport/licenseinfo/LicenseInfoData.h"

namespace zorvappsupport::LicenseInfo {

bool operator==(const LicenseInfoData& a, const LicenseInfoData& b) {
  return a.mUserGUID == b.mUserGUID && a.mUserEmail == b.mUserEmail && a.mServiceLevel == b.mServiceLevel &&
         a.mUserName == b.mUserName && a.mAccountType == b.mAccountType && a.mDeviceID == b.mDeviceID &&
         a.mAppID == b.mAppID && a.mAPIKey == b.mAPIKey;
}

}  // namespace zorvappsupport::LicenseInfo
