#pragma once
// Inside the library: the lock of the beta-feature registry, set by the initialization hook of
// "zorvappsupport::feature" and never cleared.

namespace zorvappsupport::feature {

void LockBetaFeatureRegistry();
bool IsBetaFeatureRegistryLocked();

}  // namespace zorvappsupport::feature
