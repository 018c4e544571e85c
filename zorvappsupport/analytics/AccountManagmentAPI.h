#pragma once
// URL building shared by the account-management request and the Pictal client.
//
// Threads: any thread; no state.

#include <cstdint>
#include <optional>

#include <zorvcore/ImmutableString.h>

#include "zorvappsupport/Export.h"

namespace zorvappsupport::analytics {

// scheme + "://" + host, then ":" + port when present, then the path when present and not empty, with a "/"
// put in front when it does not begin with one.
ZORVAPPSUPPORT_API zorvcore::ImmutableString ComposeURI(const zorvcore::ImmutableString& scheme,
                                                        const zorvcore::ImmutableString& host,
                                                        std::optional<std::uint32_t> port,
                                                        const std::optional<zorvcore::ImmutableString>& path);

}  // namespace zorvappsupport::analytics
