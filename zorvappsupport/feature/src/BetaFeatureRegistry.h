#pragma once
// Inside the library: the lock of the beta-feature registry, set by the initialization hook of
// "zorvappsupport::feature" and never cleared; the registration of a user id behind
// SetEntitlementForFeatures; the override entries made known at start-up.

#include <zorvcore/Strings.h>

namespace zorvappsupport::feature {

void LockBetaFeatureRegistry();
bool IsBetaFeatureRegistryLocked();

// Classifies `userId` and stores its class; switches the assertion dialogs off unless the user is internal
// on a beta build with a user interface; leaves the trail marker "internalUser"; reports the restart warning
// when the class changed after a restart-requiring internal feature was evaluated in beta mode.
void RegisterUserID(const zorvcore::UTF8String& userId);

// For internal users: asks for each override entry with the default "-1" and traces each feature's state.
void InitializeDebugDatabaseOverrides();

}  // namespace zorvappsupport::feature
