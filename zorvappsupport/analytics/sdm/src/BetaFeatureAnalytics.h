#pragma once
// Inside the library: the feature-list analytics event, logged once per process for internal users by the
// start-up hook of "zorvappsupport::feature", and built by the self-test from a map of its own.
//
// Reads only the map it is given; safe on any thread. A stage outside the four known ones is reported as a
// rich assertion and listed as "Released". Nothing here throws (the event's names are well-formed).

#include "zorvappsupport/analytics/SDMEvent.h"
#include "zorvappsupport/feature/BetaFeature.h"

namespace zorvappsupport::analytics::sdm {

// "SESSION|Beta Feature|defaults|build" with "zorv.beta_features": a compact JSON array with one object per
// feature, in map order, holding "feature_id", "jira_id", "stage" and the localized "ui_name".
SDMEvent MakeBetaFeatureEvent(const feature::BetaFeatureMap& features);

}  // namespace zorvappsupport::analytics::sdm
