#pragma once
// How the remote logger learns whether and for whom it may send: the registrar "zorvappsupport::SplunkLogger"
// waits for the analytics SDK binding ("zorvmaruvo-sdk-binding"), then polls the host's desktop usage consent
// on the main thread every 10000 ms while the answer is 0 (not known yet). Consent 1 follows the signed-in
// user; 2 and 4 reset the metadata record; any other answer ends the poll and changes nothing.
//
// Contract: the poll and the user-changed reaction run on the main thread; the subscription is held under a
// lock of its own and dropped by the registrar's shut-down hook.

#include "zorvappsupport/licenseinfo/LicenseInfoData.h"

namespace zorvappsupport::analytics {

// One poll; `budget` is carried along for the record, the poll repeats while the status is 0.
void SplunkLoggerAsyncPollDesktopAppUsageConsentStatusImpl(int budget);
// A project id enables the record for the user (e-mail and name only for internal users) and starts the live
// logger; without one the record is reset.
void OnSplunkLoggerUserChanged(const LicenseInfo::LicenseInfoData& record);
// Drops the user-changed subscription (the registrar's shut-down hook).
void DisconnectSplunkLoggerUserChanged();

}  // namespace zorvappsupport::analytics
