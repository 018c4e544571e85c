/*
 * Loads event rules from dictionary files or from text and checks events against them by a path of
 * four names joined with bars. Loading parses files into separate slots, then merges them one
 * after another into two tables with the same paths: one keeps the full rules, the other a routing
 * and a sorted key list made for checking. Validation builds the event's path, finds its entry in
 * the second table and reports missing and unexpected keys. Nothing here locks the tables, so
 * loading must not overlap with validation on another thread.
 */
#include "zorvappsupport/analytics/SDMValidator.h"

#include <zorvcore/Executors.h>
#include <zorvcore/Folders.h>
#include <zorvcore/ImmutableString.h>
#include <zorvcore/Timer.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "LoadedDictionary.h"
#include "SDMAssert.h"
#include "SDMDictionaryParser.h"
#include "zorvappsupport/analytics/SDMDictionaryLoadError.h"

namespace zorvappsupport::analytics {
namespace {

using namespace zorvcore::literals;
using zorvcore::UTF8String;
using zorvcore::filesupport::Dir;
using zorvcore::filesupport::File;

// From this many files on, a folder is read in parallel, this many files per task.
constexpr std::size_t kParallelLoadFileCount = 16;
constexpr std::size_t kFilesPerTask = 4;

// Keys that the event record, the common metadata and the transport write on every event, in byte order (a rule
// may list one of them too).
constexpr std::array<std::string_view, 20> kAlwaysAllowedKeys = {
    "event.build",      "event.category",    "event.device_guid", "event.dts_start", "event.guid",
    "event.language",   "event.session_guid", "event.subcategory", "event.subtype",   "event.type",
    "event.user_guid",  "event.workflow",    "source.device",     "source.name",     "source.os_version",
    "source.platform",  "source.version",    "user.service_level", "zorv.session_sequence", "zorv.user_type"};
// The walk in Validate moves through this list only forwards, so an entry out of order could be
// stepped over and its key reported as unexpected.
static_assert(std::is_sorted(kAlwaysAllowedKeys.begin(), kAlwaysAllowedKeys.end()));

// Admitted without being listed; required when a rule lists it.
constexpr std::string_view kOptionalKey = "zorv.project_id";

// The transport's own validation-error events, approved without a look at the table.
bool IsExemptPath(const UTF8String& path) {
  return path == "DATA QUALITY|Data Validation|info|missing-event-rule"_u8 ||
         path == "DATA QUALITY|Data Validation|info|data-key-mismatch"_u8;
}

// An absent key gives an empty string, so a path can still be built from an incomplete event.
UTF8String DataValue(const SDMEvent& event, const char* key) {
  const auto& data = event.GetData();
  const auto found = data.find(key);
  return found == data.end() ? UTF8String() : found->second;
}

}  // namespace

Dir SDMValidator::BundledDictionaryFolder() {
  return Dir(zorvcore::filesupport::commondirs::ResourcesDir(), u"sdm_dictionaries", false);
}

LoadPerfData SDMValidator::LoadBundledDictionaries() { return LoadDirectory(BundledDictionaryFolder()); }

LoadPerfData SDMValidator::LoadDirectory(const Dir& folder) {
  const auto timer = zorvcore::utility::Timer::StartNew();
  std::vector<File> files;
  for (auto file = folder.BeginFiles(false, {}, {}); file != folder.EndFiles(); ++file) {
    if (file->GetExtension(true) == u".ddj") files.push_back(*file);
  }

  // Sized before any reading starts: each file writes only its own slot, so parallel tasks share
  // nothing and the merge can follow listing order.
  std::vector<LoadedDictionary> loaded(files.size());
  const auto load = [](const File& file, LoadedDictionary& dictionary) { dictionary.LoadSingleDictionary(file); };
  if (files.size() < kParallelLoadFileCount) {
    for (std::size_t i = 0; i < files.size(); ++i) load(files[i], loaded[i]);
  } else {
    zorvcore::threads::ExecuteFunctionOnContainersAllProcessorsHelperWithTail(files, loaded, load, kFilesPerTask);
  }

  // Every good file is merged, in listing order, whatever failed before it.
  LoadPerfData perfData;
  // Counts every file found with the extension, failed ones included.
  perfData.mNumberOfFilesLoaded = files.size();
  std::vector<SDMDictionaryLoadError::FailedFile> failedFiles;
  for (std::size_t i = 0; i < files.size(); ++i) {
    perfData.mTotalSizeInKb += loaded[i].mSizeInKb;
    if (loaded[i].mFailed) {
      failedFiles.push_back({files[i], loaded[i].mErrorMessage});
    } else {
      InsertRules(std::move(loaded[i].mRules));
    }
  }
  perfData.mLoadTimeInMs = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(timer.Elapsed()).count());
  // Thrown only after the merge, so the rules of the good files stay usable when a caller catches
  // this; the error also carries the load figures.
  if (!failedFiles.empty()) throw SDMDictionaryLoadError(std::move(failedFiles), perfData);
  return perfData;
}

// Adds to the rules already loaded. The text must end with a null character; a null pointer
// changes nothing.
void SDMValidator::ParseTaxonomyInPlace(const char* text) {
  if (!text) return;
  InsertRules(
      SDMDictionaryParser::ParseDocument(reinterpret_cast<const zorvcore::UTF8Char*>(text), std::strlen(text)));
}

void SDMValidator::InsertRules(std::deque<EventRule>&& rules) {
  for (EventRule& rule : rules) {
    // Copied, because the rule is moved into the table below while its path is still needed for
    // the second table and the message.
    const UTF8String path = rule.mEventPath;
    Check check{rule.mRouting, {}};
    // The size is read before the entry is added, so each key is stored with its place in the
    // rule: keys "b", "a" become ("a", 1), ("b", 0) after sorting.
    for (const auto& key : rule.mDataKeys) check.dataKeys.emplace_back(key.ToStdString(), check.dataKeys.size());
    std::sort(check.dataKeys.begin(), check.dataKeys.end());
    // The first rule for a path wins; a later duplicate changes neither table and is only
    // reported.
    const auto insertResult = mRules.try_emplace(path, std::move(rule));
    if (insertResult.second) mChecks.emplace(path, std::move(check));
    if (!insertResult.second) {
      SDM_ASSERT_FROM(
          "zorvappsupport::analytics::SDMValidator::InsertRules", "insertResult.second",
          "Multiple defined rules exist in sdm dictionaries for the following path (is this an incremental "
          "build?): "_u8 + path);
    }
  }
}

// Looks only at loaded rules: a path that Validate exempts gives false here unless a dictionary
// defines it.
bool SDMValidator::ValidEventPath(const UTF8String& path) const { return mRules.contains(path); }

UTF8String SDMValidator::BuildEventPath(const SDMEvent& event) {
  return BuildEventPath(DataValue(event, "event.workflow"), DataValue(event, "event.subcategory"),
                        DataValue(event, "event.type"), DataValue(event, "event.subtype"));
}

UTF8String SDMValidator::BuildEventPath(const UTF8String& workflow, const UTF8String& subcategory,
                                        const UTF8String& type, const UTF8String& subtype) {
  UTF8String path;
  // The 3 is for the separators, which are written even around empty names: "APP" and "State" as
  // workflow and type alone give "APP||State|".
  path.reserve(workflow.size() + subcategory.size() + type.size() + subtype.size() + 3);
  path.append(workflow).append(1, '|').append(subcategory).append(1, '|').append(type).append(1, '|').append(subtype);
  return path;
}

std::size_t SDMValidator::PathHash::operator()(const UTF8String& path) const noexcept {
  return std::hash<std::string_view>()(zorvcore::AsStringView(path));
}

// The event's keys and the rule's are both in byte order: one walk over the three sorted lists decides each
// key, without a look-up and without a lock.
ValidationResults SDMValidator::Validate(const SDMEvent& event) const {
  ValidationResults results;
  results.mEventPath = BuildEventPath(event);
  // Comes before the look-up, so these events are approved with empty key lists even if a loaded
  // rule has the same path.
  if (IsExemptPath(results.mEventPath)) {
    results.mRouting = Routing::GLOBAL_APPROVED;
    return results;
  }
  const auto found = mChecks.find(results.mEventPath);
  // Without a rule the result holds just the path, and its routing keeps the default value.
  if (found == mChecks.end()) return results;

  const Check& check = found->second;
  results.mRouting = check.routing;
  std::vector<std::pair<std::size_t, const std::string*>> missing;  // place in the rule, key
  auto listed = check.dataKeys.begin();
  auto allowed = kAlwaysAllowedKeys.begin();
  // For example, a rule lists "content.type", then "content.id", and the event has "content.name"
  // and "event.build". At "content.name", "content.id" is passed and missing, and "content.name"
  // itself is unexpected; at "event.build", "content.type" is missing too.
  for (const auto& entry : event.GetData()) {
    const std::string& key = entry.first;
    for (; listed != check.dataKeys.end() && listed->first < key; ++listed) {
      missing.emplace_back(listed->second, &listed->first);
    }
    // Tested before the always-allowed keys: a rule may list one of those, and without this step
    // forward it would later count as missing although the event has it.
    if (listed != check.dataKeys.end() && listed->first == key) {
      ++listed;
      continue;
    }
    while (allowed != kAlwaysAllowedKeys.end() && *allowed < key) ++allowed;
    if (allowed != kAlwaysAllowedKeys.end() && *allowed == key) continue;
    if (key == kOptionalKey) continue;
    results.mUnexpectedExtraKeys.push_back(key);
  }
  // Rule keys that sort after the event's last key, or all of them when the event has no data.
  for (; listed != check.dataKeys.end(); ++listed) missing.emplace_back(listed->second, &listed->first);
  // Sorting by place restores the order in which the rule lists its keys.
  std::sort(missing.begin(), missing.end());
  for (const auto& [place, key] : missing) results.mMissingRequiredKeys.push_back(*key);
  return results;
}

}  // namespace zorvappsupport::analytics
