/*
 * Answers queries about the client by forwarding each call to zorvcore, keeping no state here;
 * despite the mock namespace, only the platform and CPU architecture are fixed values.
 */
#include "zorvappsupport/analytics/ZORVCoreGlobals.h"

#include <zorvcore/Locale.h>

namespace zorvappsupport::analytics::mock {

zorvcore::UTF16String ZORVCoreGlobals::GetVEKCodeMaybeBeta() const { return zorvcore::config::GetVEKCodeMaybeBeta(); }
zorvcore::UTF16String ZORVCoreGlobals::GetClientVersion() const { return zorvcore::config::GetClientVersion(); }
zorvcore::UTF16String ZORVCoreGlobals::GetClientBuildNumber() const { return zorvcore::config::GetClientBuildNumber(); }
// A literal, so it does not follow the build target.
zorvcore::UTF16String ZORVCoreGlobals::GetClientPlatform() const { return u"Win"; }
zorvcore::UTF16String ZORVCoreGlobals::GetApplicationLanguage() const {
  return zorvcore::Locale::ApplicationLanguage();
}
bool ZORVCoreGlobals::IsBetaPrime() const { return zorvcore::config::IsBetaPrime(); }
zorvcore::utility::EmulationStatus ZORVCoreGlobals::GetEmulationStatus() const {
  return zorvcore::utility::GetEmulationStatus();
}
// Constant whatever the machine; GetEmulationStatus is a separate query and does not change it.
IZORVCoreGlobals::CPUArchitecture ZORVCoreGlobals::GetCPUArchitecture() const { return kX86_64; }

}  // namespace zorvappsupport::analytics::mock
