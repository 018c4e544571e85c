#pragma once
// The analytics device id ("zorvAnalyticsID.dat") and the salt of the privacy digests
// ("zorvAnalyticsPS.dat"): one GUID text each, made once and kept in the company's folder under the global
// preferences folder, shared by every process and application that uses that folder.

#include <zorvcore/Strings.h>

namespace zorvappsupport::analytics {

// The salt when `salt` is true, else the device id, read from its file or, when the file is missing or
// unreadable, made and stored. A new file appears complete or not at all (written aside, then linked into
// place), and when several processes create it at once every one of them answers the id that won. Empty
// when the file can be neither read nor written (both are reported). Throws when the folder cannot be made.
zorvcore::UTF8String GetCreateMachineID(bool salt);

// GetCreateMachineID, asked until it gives a non-empty answer, then remembered for the life of the process.
// Concurrent first calls make one fill; a filled value is read without a lock, and the answer stays valid
// for the life of the process.
const zorvcore::UTF8String& GetCachedMachineID(bool salt);

}  // namespace zorvappsupport::analytics
