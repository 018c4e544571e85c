#pragma once
// The configuration of the optional analytics SDK: the GUID keys the host hands over with its analytics
// settings (AdvancedAPIConfigurationKeys), the identity-service client settings for the SDK binding
// (AdvancedAPISystemConfig) and the host's top-level-window function.
//
// The library keeps and passes these records on; only the SDK binding gives their values a meaning. A shared
// pointer to AdvancedAPIConfigurationKeys that is null means "no SDK configured".
//
// Threads: the process-wide system configuration and the window function may be set and read from any
// thread; each access is a copy taken under one lock, and the window function is called by its reader, never
// under that lock. Every contract violation here is an assertion that reports and goes on.

#include <zorvcore/ImmutableString.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "zorvappsupport/Export.h"

namespace zorvappsupport::analytics {

// An opaque window handle of the host.
using HWND = void*;

// Values 0 and 1; what they stand for is the SDK binding's.
enum class PlatformSpecifier : std::int32_t {};
enum class CodelineSpecifier : std::int32_t { kStable = 0, kBetaPrime = 1 };
// Values 0 and 1; what they stand for is the SDK binding's.
enum class EnvironmentSpecifier : std::int32_t {};

// The key of one GUID text, ordered by platform, then codeline, then environment.
struct GUIDMetadata {
  PlatformSpecifier mPlatform{};
  CodelineSpecifier mCodeline = CodelineSpecifier::kStable;
  EnvironmentSpecifier mEnvironment{};

  ZORVAPPSUPPORT_API bool operator<(const GUIDMetadata& other) const;
  friend bool operator==(const GUIDMetadata&, const GUIDMetadata&) = default;
};

// Which codelines a configuration covers; other values are carried but not checked.
enum class CodelineSelection : std::int32_t {
  kStableOnly = 1,           // 4 keys, all kStable
  kBetaPrimeOnly = 2,        // 4 keys, all kBetaPrime
  kStableAndBetaPrime = 3,   // 8 keys
};

struct AdvancedAPIConfigurationKeys {
  CodelineSelection mCodelineSelection = CodelineSelection::kStableOnly;
  std::int32_t mBindingValue1 = 0;  // the binding's own; carried unchanged
  std::string mBindingText1;
  std::string mBindingText2;
  std::int32_t mBindingValue2 = 0;
  std::map<GUIDMetadata, std::string> mKeys;
  std::int32_t mBindingValue3 = 0;

  // Reports a key count that does not fit the selection and, unless `inSizeCheckOnly`, a GUID text used
  // twice and a key of a codeline the selection excludes (once per key). Changes nothing.
  ZORVAPPSUPPORT_API void Validate(bool inSizeCheckOnly) const;
  // The GUID text stored under exactly this key; an empty text, after an assertion, when there is none.
  ZORVAPPSUPPORT_API std::string FindGuid(PlatformSpecifier platform, CodelineSpecifier codeline,
                                          EnvironmentSpecifier environment) const;
};

struct QISClientConfiguration {
  zorvcore::utility::ImmutableString mClientID;
  zorvcore::utility::ImmutableString mStageSecret;  // a secret: never traced or logged
  zorvcore::utility::ImmutableString mAdditionalValue;
};

struct AdvancedAPISystemConfig {
  QISClientConfiguration mQISConfiguration;
};

// Replaces the process-wide system configuration and marks it set.
ZORVAPPSUPPORT_API void SetAdvancedAPISystemConfig(AdvancedAPISystemConfig&& config);
// A copy of it; an empty client id or staging secret is reported first (the copy is returned anyway).
ZORVAPPSUPPORT_API AdvancedAPISystemConfig GetAdvancedAPISystemConfig();
// False until the first SetAdvancedAPISystemConfig.
ZORVAPPSUPPORT_API bool GetAdvancedAPISystemConfigIsSet();

// Registers the function that answers the host's main window. Replacing a registered function by another
// non-empty one is reported (and done); an empty function clears the registration.
ZORVAPPSUPPORT_API void SetTopLevelWindowCallbackFn(std::function<HWND()> inFn);
// A copy of the registered function; empty when none is.
ZORVAPPSUPPORT_API std::function<HWND()> GetTopLevelWindowCallbackFn();

}  // namespace zorvappsupport::analytics
