#pragma once
// IZORVCoreGlobals: the client facts that the common event metadata is made of. The built-in provider
// (ZORVCoreGlobals) reads the core library's client identity; tests and hosts may pass their own.

#include <zorvcore/ClientIdentity.h>
#include <zorvcore/Strings.h>

#include <cstdint>

#include "zorvappsupport/Export.h"

namespace zorvappsupport::analytics::mock {

class ZORVAPPSUPPORT_API IZORVCoreGlobals {
 public:
  enum CPUArchitecture : std::int32_t {
    kARM64 = 0,
    kX86_64 = 1,
  };

  virtual ~IZORVCoreGlobals() = default;
  // The product code.
  virtual zorvcore::UTF16String GetVEKCodeMaybeBeta() const = 0;
  // Dot-separated numbers, as "0.1.1".
  virtual zorvcore::UTF16String GetClientVersion() const = 0;
  // Free text, as "243-increment" or "243.Local".
  virtual zorvcore::UTF16String GetClientBuildNumber() const = 0;
  virtual zorvcore::UTF16String GetClientPlatform() const = 0;
  // language_REGION, as "en_US".
  virtual zorvcore::UTF16String GetApplicationLanguage() const = 0;
  virtual bool IsBetaPrime() const = 0;
  // kEmulated (2): x86-64 code running translated on an ARM processor.
  virtual zorvcore::utility::EmulationStatus GetEmulationStatus() const = 0;
  virtual CPUArchitecture GetCPUArchitecture() const = 0;
};

}  // namespace zorvappsupport::analytics::mock
