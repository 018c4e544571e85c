#pragma once
// The common event metadata of the running client: the texts that take more than one step (the version and
// the build label) and the keys themselves, made from a provider of client facts.
//
// Thread-safe. AddCurrentClientCommonMetadata keeps what it made per thread, so that an event reads nothing shared
// but the identity's generation: a thread makes the keys again once the client identity has changed.

#include <zorvcore/Strings.h>

#include "zorvappsupport/analytics/SDMEvent.h"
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

// The common keys but "event.device_guid" ("event.category", "source.name", "source.version",
// "source.platform", "event.language", "event.build", "source.os_version") from `globals`, each added to `data`
// only when absent. Throws sdm_incorrect_format_error at the first failed check; the keys before it stay.
void AddClientCommonMetadata(SDMEvent::DataMap& data, SDMProverbialBit bit, const mock::IZORVCoreGlobals& globals);

// The same keys for `bit` from the client identity, as it is now, added to `data` in the same way: made on this
// thread's first call for the bit and again after the identity changed. A failed check throws, as above, and
// then nothing is added or kept.
void AddCurrentClientCommonMetadata(SDMEvent::DataMap& data, SDMProverbialBit bit);

}  // namespace zorvappsupport::analytics
