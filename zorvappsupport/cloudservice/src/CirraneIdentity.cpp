/*
 * Reads the registered user's email, GUID and device id from the license record and offers them as
 * plain values. Without a usable record the functions return empty values instead of reporting an
 * error.
 */
#include "zorvappsupport/cloudservice/CirraneIdentity.h"

#include <zorvcore/Assert.h>

#include "zorvappsupport/licenseinfo/LicenseInfo.h"

namespace zorvappsupport::cloudservice {

CirraneIdentity::CirraneIdentity() = default;
CirraneIdentity::CirraneIdentity(const CirraneIdentity&) = default;
CirraneIdentity::CirraneIdentity(CirraneIdentity&&) noexcept = default;
CirraneIdentity& CirraneIdentity::operator=(const CirraneIdentity&) = default;
CirraneIdentity& CirraneIdentity::operator=(CirraneIdentity&&) noexcept = default;
CirraneIdentity::~CirraneIdentity() = default;

bool CirraneIdentity::operator==(const CirraneIdentity& other) const {
  return mUserEmail == other.mUserEmail && mUserGUID == other.mUserGUID;
}

// Not the opposite of IsValid: an identity with an email but no GUID is neither empty nor valid.
bool CirraneIdentity::IsEmpty() const { return mUserEmail.empty() && mUserGUID.empty(); }

bool CirraneIdentity::IsValid() const { return !mUserEmail.empty() && !mUserGUID.empty(); }

CirraneIdentity GetCirraneIdentity() {
  CirraneIdentity identity;
  // An unregistered user gets the empty identity, for which IsEmpty is true.
  if (!LicenseInfo::HasRegisteredLicenseInfo()) return identity;
  LicenseInfo::LicenseInfoData record;
  if (LicenseInfo::GetLicenseInfo(record)) {
    identity.mUserEmail = zorvcore::ImmutableString(record.mUserEmail);
    identity.mUserGUID = zorvcore::ImmutableString(record.mUserGUID);
  }
  return identity;
}

zorvcore::UTF8String GetQISDeviceID() {
  LicenseInfo::LicenseInfoData record;
  // Unlike GetCirraneIdentity, this does not check for registration first; only a failed read of
  // the record gives the empty id.
  if (!LicenseInfo::GetLicenseInfo(record)) return {};
  const zorvcore::UTF8String& qisDeviceID = record.mDeviceID;
  ZORV_ASSERT_MSG(!qisDeviceID.empty(), "The registered user record has no device id");
  return qisDeviceID;
}

}  // namespace zorvappsupport::cloudservice
