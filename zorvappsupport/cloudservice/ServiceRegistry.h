#pragma once
// The service registry: a process-wide table of named text parameters that the host sets once and reads back.
// Entries are added, never changed or removed. Any thread may call either function at any time.

#include <map>

#include <zorvcore/ImmutableString.h>

#include "zorvappsupport/Export.h"

namespace zorvappsupport::cloudservice {

using RegistryParams = std::map<zorvcore::ImmutableString, zorvcore::ImmutableString>;

// Adds every entry whose name is not in the table yet; a name already present keeps its value.
ZORVAPPSUPPORT_API void SetRegistryParams(const RegistryParams& params);

// The value stored under `name`. Throws zorv_exception "Service Registry Param corresponding to given key is
// not present." (code 0xA00F000E, with the site as additional data) when there is none.
ZORVAPPSUPPORT_API zorvcore::ImmutableString GetRegistryParam(const zorvcore::ImmutableString& name);

}  // namespace zorvappsupport::cloudservice
