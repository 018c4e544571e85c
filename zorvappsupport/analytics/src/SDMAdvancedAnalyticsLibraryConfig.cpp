/*
 * Holds the process-wide advanced API settings and the window callback behind one mutex, and
 * checks and searches tables of GUIDs keyed by platform, codeline and environment. Broken
 * expectations are reported through SDM_ASSERT_FROM and execution goes on, so callers must be
 * ready for an empty GUID or empty settings. The settings and callback functions copy or swap
 * under the lock and report after it. SetAdvancedAPISystemConfig has to run before
 * GetAdvancedAPISystemConfig, or the getter reports the empty fields.
 */
#include "zorvappsupport/analytics/SDMAdvancedAnalyticsLibraryConfig.h"

#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "SDMAssert.h"

namespace zorvappsupport::analytics {
namespace {

struct SystemConfigState {
  // Guards all the members below.
  std::mutex mMutex;
  AdvancedAPISystemConfig sSystemConfig;
  // Tells settings that were stored from the default ones, which the strings alone cannot do if
  // empty values were stored.
  bool sSystemConfigIsSet = false;
  std::function<HWND()> sGetTopLevelWindowFn;
};

SystemConfigState& State() {
  static SystemConfigState sState;
  return sState;
}

// One codeline needs 2 platforms times 2 environments, so 4 keys; both codelines need 8.
std::size_t ExpectedKeyCount(CodelineSelection selection) {
  switch (selection) {
    case CodelineSelection::kStableOnly:
    case CodelineSelection::kBetaPrimeOnly:
      return 4;
    case CodelineSelection::kStableAndBetaPrime:
      return 8;
  }
  // Reached for a value outside the three enumerators; Validate then skips both of its size tests.
  return 0;  // not checked
}

// Platform 0, codeline 1 and environment 0 give "0.1.0", the same field order that operator<
// compares in.
std::string KeyName(const GUIDMetadata& key) {
  return std::to_string(static_cast<std::int32_t>(key.mPlatform)) + "." +
         std::to_string(static_cast<std::int32_t>(key.mCodeline)) + "." +
         std::to_string(static_cast<std::int32_t>(key.mEnvironment));
}

std::string KeyList(const std::vector<std::string>& names) {
  std::string list;
  for (const auto& name : names) list += (list.empty() ? "" : ", ") + name;
  return list;
}

// What a key count that does not fit the selection lacks: the keys it needs (platforms and environments 0 and
// 1 of each codeline it covers), those missing and those that do not belong.
std::string KeyCountMessage(const AdvancedAPIConfigurationKeys& keys, std::size_t expected) {
  // A set ordered by operator<, so the names in the message come out sorted by platform first,
  // although the loops start with the codeline. With kStableOnly and the three keys 0.0.0, 0.0.1
  // and 1.0.0, the message ends in "3 given; missing: 1.0.1".
  std::set<GUIDMetadata> needed;
  for (const int codeline : {0, 1}) {
    // For a single codeline the two comparisons must agree: kStableOnly covers codeline 0 (true ==
    // true) and not 1 (false == true), while kBetaPrimeOnly covers 1 (false == false) and not 0.
    const bool covered = keys.mCodelineSelection == CodelineSelection::kStableAndBetaPrime ||
                         (codeline == 0) == (keys.mCodelineSelection == CodelineSelection::kStableOnly);
    if (!covered) continue;
    for (const int platform : {0, 1}) {
      for (const int environment : {0, 1}) {
        needed.insert({PlatformSpecifier{platform}, static_cast<CodelineSpecifier>(codeline),
                       EnvironmentSpecifier{environment}});
      }
    }
  }
  std::vector<std::string> all, missing, extra;
  for (const auto& key : needed) {
    all.push_back(KeyName(key));
    if (!keys.mKeys.contains(key)) missing.push_back(KeyName(key));
  }
  // The reverse check: keys that are present but that the selection does not call for.
  for (const auto& [key, guid] : keys.mKeys) {
    if (!needed.contains(key)) extra.push_back(KeyName(key));
  }
  std::string message = "the codeline selection " +
                        std::to_string(static_cast<std::int32_t>(keys.mCodelineSelection)) + " needs " +
                        std::to_string(expected) + " keys, one for each <platform>.<codeline>.<environment> of " +
                        KeyList(all) + "; " + std::to_string(keys.mKeys.size()) + " given";
  if (!missing.empty()) message += "; missing: " + KeyList(missing);
  if (!extra.empty()) message += "; not expected: " + KeyList(extra);
  return message;
}

}  // namespace

// Orders by platform, then codeline, then environment. Ordered containers treat two keys as the
// same when neither is less, so all three fields must take part or different keys would collapse
// into one.
bool GUIDMetadata::operator<(const GUIDMetadata& other) const {
  return std::tuple(static_cast<std::int32_t>(mPlatform), static_cast<std::int32_t>(mCodeline),
                    static_cast<std::int32_t>(mEnvironment)) <
         std::tuple(static_cast<std::int32_t>(other.mPlatform), static_cast<std::int32_t>(other.mCodeline),
                    static_cast<std::int32_t>(other.mEnvironment));
}

// Reports each problem and carries on, so one call can make several reports; nothing is returned
// or thrown to tell the caller. With inSizeCheckOnly the entries themselves are not looked at.
void AdvancedAPIConfigurationKeys::Validate(bool inSizeCheckOnly) const {
  constexpr const char* kFunction = "zorvappsupport::analytics::AdvancedAPIConfigurationKeys::Validate";
  const std::size_t expected = ExpectedKeyCount(mCodelineSelection);
  // The long message is built inside the failing branch, so a table of the right size does not pay
  // for it.
  if (expected == 4 && mKeys.size() != 4) SDM_ASSERT_FROM(kFunction, "mKeys.size() == 4", KeyCountMessage(*this, 4));
  if (expected == 8 && mKeys.size() != 8) SDM_ASSERT_FROM(kFunction, "mKeys.size() == 8", KeyCountMessage(*this, 8));
  if (inSizeCheckOnly) return;

  std::set<std::string> seen;
  for (const auto& [guidMetadata, guid] : mKeys) {
    // The insert fails when an earlier key already has the same GUID: for the values a, b, a the
    // third entry is reported.
    const auto result = seen.insert(guid);
    if (!result.second) SDM_ASSERT_FROM(kFunction, "result.second == true", "");
    // A matching count does not prove the right codeline: four beta prime keys under kStableOnly
    // pass the size test and give four reports here.
    if (mCodelineSelection == CodelineSelection::kStableOnly &&
        guidMetadata.mCodeline != CodelineSpecifier::kStable) {
      SDM_ASSERT_FROM(kFunction, "guidMetadata.mCodeline == CodelineSpecifier::kStable",
                      "Analytics configuration specified stable only but contains betaprime entries");
    }
    if (mCodelineSelection == CodelineSelection::kBetaPrimeOnly &&
        guidMetadata.mCodeline != CodelineSpecifier::kBetaPrime) {
      SDM_ASSERT_FROM(kFunction, "guidMetadata.mCodeline == CodelineSpecifier::kBetaPrime",
                      "Analytics configuration specified betaprime only but contains stable entries");
    }
  }
}

std::string AdvancedAPIConfigurationKeys::FindGuid(PlatformSpecifier platform, CodelineSpecifier codeline,
                                                   EnvironmentSpecifier environment) const {
  const auto foundIt = mKeys.find(GUIDMetadata{platform, codeline, environment});
  if (foundIt == mKeys.end()) {
    SDM_ASSERT_FROM("zorvappsupport::analytics::AdvancedAPIConfigurationKeys::FindGuid", "foundIt != mKeys.end()",
                    "");
    // The report does not stop execution, so a missing key reaches the caller as an empty string.
    return {};
  }
  return foundIt->second;
}

void SetAdvancedAPISystemConfig(AdvancedAPISystemConfig&& config) {
  auto& state = State();
  std::lock_guard<std::mutex> lock(state.mMutex);
  // Moves three strings out of the caller's object under one lock, so a reader sees them all from
  // the same call. A later call overwrites them without a report.
  auto& stored = state.sSystemConfig.mQISConfiguration;
  stored.mClientID = std::move(config.mQISConfiguration.mClientID);
  stored.mStageSecret = std::move(config.mQISConfiguration.mStageSecret);
  stored.mAdditionalValue = std::move(config.mQISConfiguration.mAdditionalValue);
  state.sSystemConfigIsSet = true;
}

AdvancedAPISystemConfig GetAdvancedAPISystemConfig() {
  auto& state = State();
  AdvancedAPISystemConfig copy;
  {
    std::lock_guard<std::mutex> lock(state.mMutex);
    // The reports below use this copy and are made after the lock is released, so the assertion
    // sink never runs while the mutex is held.
    copy = state.sSystemConfig;
  }
  constexpr const char* kFunction = "zorvappsupport::analytics::GetAdvancedAPISystemConfig";
  // Before anything has been stored, both this test and the next one report.
  // GetAdvancedAPISystemConfigIsSet lets a caller ask first without causing a report.
  if (copy.mQISConfiguration.mClientID.empty()) {
    SDM_ASSERT_FROM(kFunction, "!sSystemConfig.mQISConfiguration.mClientID.empty()", "");
  }
  if (copy.mQISConfiguration.mStageSecret.empty()) {
    SDM_ASSERT_FROM(kFunction, "!sSystemConfig.mQISConfiguration.mStageSecret.empty()", "");
  }
  return copy;
}

bool GetAdvancedAPISystemConfigIsSet() {
  auto& state = State();
  std::lock_guard<std::mutex> lock(state.mMutex);
  return state.sSystemConfigIsSet;
}

void SetTopLevelWindowCallbackFn(std::function<HWND()> inFn) {
  auto& state = State();
  bool replacing = false;
  std::function<HWND()> former;  // released after the lock: it may hold the host's objects
  {
    std::lock_guard<std::mutex> lock(state.mMutex);
    // Must be worked out before the exchange, which moves inFn away. Passing null over a set
    // callback counts as clearing it and is not reported; a second non-null callback is stored and
    // reported.
    replacing = state.sGetTopLevelWindowFn != nullptr && inFn != nullptr;
    former = std::exchange(state.sGetTopLevelWindowFn, std::move(inFn));
  }
  if (replacing) {
    SDM_ASSERT_FROM("zorvappsupport::analytics::SetTopLevelWindowCallbackFn",
                    "sGetTopLevelWindowFn == nullptr || inFn == nullptr", "");
  }
}

// Returns a copy, empty when no callback is set, so the caller invokes it without holding the
// mutex.
std::function<HWND()> GetTopLevelWindowCallbackFn() {
  auto& state = State();
  std::lock_guard<std::mutex> lock(state.mMutex);
  return state.sGetTopLevelWindowFn;
}

}  // namespace zorvappsupport::analytics
