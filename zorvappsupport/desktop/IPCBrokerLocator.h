#pragma once
// Whether the inter-application broker program is installed: at its default place under the common files
// folder, or where its installer recorded it in the machine hive of the registry.
//
// Runs on the caller's thread, keeps no state, takes no lock, reports nothing. Only the existence of a file
// is looked at; nothing found is opened or run.

#include <cstdint>

#include <zorvcore/Strings.h>

namespace zorvappsupport::desktop {

constexpr std::int32_t kIPCBrokerFound = 0;
constexpr std::int32_t kIPCBrokerNotFound = 6;
constexpr std::int32_t kIPCBrokerLookupFailed = 7;  // an exception was raised during the lookup

// 0 when the broker exists at one of its places, 6 when at none, 7 when the lookup raised.
std::int32_t LocateIPCBroker();
// The folder from "CommonProgramFiles(x86)" (use32Bit) or "CommonProgramFiles", taken unchanged even when
// empty, else the common files folder when the variable is not set; then the broker's relative path.
zorvcore::UTF16String GetDefaultIPCBrokerPath(bool use32Bit);
// True when the text after the last "\" (else after the last "/") is exactly "MorvexIPCBroker.exe".
bool IsIPCBrokerPath(std::u16string_view path);

}  // namespace zorvappsupport::desktop
