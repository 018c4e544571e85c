#pragma once
// The texts of the common event metadata that take more than one step: the version and the build label.

#include <zorvcore/Strings.h>

#include "zorvappsupport/analytics/SDMProverbialBit.h"

namespace zorvappsupport::analytics {

namespace mock {
class IZORVCoreGlobals;
}

// The client version cut or padded to three numbers, ".", then the build number ("0.1" and "243-increment"
// give "0.1.0.243-increment"). Throws sdm_incorrect_format_error "firstDot != std::string::npos" for a version
// without a period; a fourth number is reported and dropped.
zorvcore::UTF8String GetVersionString(const mock::IZORVCoreGlobals* globals);

// "betaprime" for a beta-prime client, else "release" for kIfStableRelease and "prerelease" for any other
// bit; "+automation" is appended while running in an automation environment. A null `globals` asks the
// built-in provider (the client identity).
zorvcore::UTF8String GetSDMBuildLabel(SDMProverbialBit bit, const mock::IZORVCoreGlobals* globals);

}  // namespace zorvappsupport::analytics
