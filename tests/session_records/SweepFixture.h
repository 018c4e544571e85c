#pragma once
// Ended session keys written as a session that died would leave them, for the sweep's tests.

#include <zorvcore/RegistryKey.h>

#include <string>

namespace zorvappsupport::analytics::sweepfixture {

// A sub key `keyName` of `root` with "AppState" = `appState`, "ProcessID" 0 (no running process) and, when
// `storedID` is not empty, "AppStateMaruvoSessionID".
inline void WriteEndedEntry(const zorvcore::UTF8String& root, const std::string& keyName,
                            const zorvcore::UTF8String& storedID, std::uint32_t appState) {
  zorvcore::RegistryKey key;
  key.Create(zorvcore::RegistryRootKey::kUser, root + zorvcore::Std8ToUTF8String(keyName));
  key.SetUInt32Value(zorvcore::Std8ToUTF8String("AppState"), appState);
  key.SetUInt64Value(zorvcore::Std8ToUTF8String("ProcessID"), 0);
  if (!storedID.empty()) key.SetStringValue(zorvcore::Std8ToUTF8String("AppStateMaruvoSessionID"), storedID);
}

// The sub keys' names, in enumeration order, joined by ",".
inline std::string SubKeyNames(const zorvcore::UTF8String& root) {
  zorvcore::RegistryKey key;
  std::string names;
  if (zorvcore::ResultFailed(key.Open(zorvcore::RegistryRootKey::kUser, root))) return names;
  key.EnumerateSubKeys([&](zorvcore::RegistryKey& subKey) {
    const std::string path = zorvcore::UTF8ToStd8String(subKey.GetParentKeyPath());
    names += (names.empty() ? "" : ",") + path.substr(path.rfind('\\') + 1);
    return true;
  });
  return names;
}

}  // namespace zorvappsupport::analytics::sweepfixture
