#pragma once
// ZORVCoreGlobals: the built-in provider of client facts, answering from the core library's client identity.
// Stateless; the platform is always "Win" and the architecture always kX86_64.

#include "zorvappsupport/analytics/IZORVCoreGlobals.h"

namespace zorvappsupport::analytics::mock {

class ZORVCoreGlobals : public IZORVCoreGlobals {
 public:
  zorvcore::UTF16String GetVEKCodeMaybeBeta() const override;
  zorvcore::UTF16String GetClientVersion() const override;
  zorvcore::UTF16String GetClientBuildNumber() const override;
  zorvcore::UTF16String GetClientPlatform() const override;
  zorvcore::UTF16String GetApplicationLanguage() const override;
  bool IsBetaPrime() const override;
  zorvcore::utility::EmulationStatus GetEmulationStatus() const override;
  CPUArchitecture GetCPUArchitecture() const override;
};

}  // namespace zorvappsupport::analytics::mock
