#include "zorvappsupport/analytics/SDMValidator.h"

#include <zorvcore/Executors.h>
#include <zorvcore/Folders.h>
#include <zorvcore/ImmutableString.h>
#include <zorvcore/Timer.h>

#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <string>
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

// Keys that the event record, the common metadata and the transport write on every event, with their
// interned form (a rule may list one of them too). Never destroyed, like the other tables of validation: events
// may be validated as the process ends.
const std::map<std::string, zorvcore::ImmutableString>& AlwaysAllowedKeys() {
  static const auto& keys = *new std::map<std::string, zorvcore::ImmutableString>([] {
    std::map<std::string, zorvcore::ImmutableString> interned;
    for (const char* key :
         {"event.build", "event.category", "event.language", "event.session_guid", "event.user_guid",
          "event.workflow", "event.subcategory", "event.type", "event.subtype", "event.guid", "event.dts_start",
          "source.device", "source.name", "source.os_version", "source.platform", "source.version",
          "user.service_level", "event.device_guid", "zorv.user_type", "zorv.session_sequence"}) {
      interned.emplace(key, zorvcore::ImmutableString::Create(key));
    }
    return interned;
  }());
  return keys;
}

// Admitted without being listed; required when a rule lists it.
const std::set<std::string>& OptionalKeys() {
  static const auto& keys = *new std::set<std::string>{"zorv.project_id"};
  return keys;
}

// The transport's own validation-error events, approved without a look at the table.
bool IsExemptPath(const UTF8String& path) {
  return path == "DATA QUALITY|Data Validation|info|missing-event-rule"_u8 ||
         path == "DATA QUALITY|Data Validation|info|data-key-mismatch"_u8;
}

UTF8String DataValue(const SDMEvent& event, const char* key) {
  const auto& data = event.GetData();
  const auto found = data.find(key);
  return found == data.end() ? UTF8String() : found->second;
}

}  // namespace

LoadPerfData SDMValidator::LoadBundledDictionaries() {
  return LoadDirectory(Dir(zorvcore::filesupport::commondirs::ResourcesDir(), u"sdm_dictionaries", false));
}

LoadPerfData SDMValidator::LoadDirectory(const Dir& folder) {
  const auto timer = zorvcore::utility::Timer::StartNew();
  std::vector<File> files;
  for (auto file = folder.BeginFiles(false, {}, {}); file != folder.EndFiles(); ++file) {
    if (file->GetExtension(true) == u".ddj") files.push_back(*file);
  }

  std::vector<LoadedDictionary> loaded(files.size());
  const auto load = [](const File& file, LoadedDictionary& dictionary) { dictionary.LoadSingleDictionary(file); };
  if (files.size() < kParallelLoadFileCount) {
    for (std::size_t i = 0; i < files.size(); ++i) load(files[i], loaded[i]);
  } else {
    zorvcore::threads::ExecuteFunctionOnContainersAllProcessorsHelperWithTail(files, loaded, load, kFilesPerTask);
  }

  // Every good file is merged, in listing order, whatever failed before it.
  LoadPerfData perfData;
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
  if (!failedFiles.empty()) throw SDMDictionaryLoadError(std::move(failedFiles), perfData);
  return perfData;
}

void SDMValidator::ParseTaxonomyInPlace(const char* text) {
  if (!text) return;
  InsertRules(
      SDMDictionaryParser::ParseDocument(reinterpret_cast<const zorvcore::UTF8Char*>(text), std::strlen(text)));
}

void SDMValidator::InsertRules(std::deque<EventRule>&& rules) {
  for (EventRule& rule : rules) {
    const UTF8String path = rule.mEventPath;
    const auto insertResult = mRules.try_emplace(path, std::move(rule));
    if (!insertResult.second) {
      SDM_ASSERT_FROM(
          "zorvappsupport::analytics::SDMValidator::InsertRules", "insertResult.second",
          "Multiple defined rules exist in sdm dictionaries for the following path (is this an incremental "
          "build?): "_u8 + path);
    }
  }
}

bool SDMValidator::ValidEventPath(const UTF8String& path) const { return mRules.contains(path); }

UTF8String SDMValidator::BuildEventPath(const SDMEvent& event) {
  return BuildEventPath(DataValue(event, "event.workflow"), DataValue(event, "event.subcategory"),
                        DataValue(event, "event.type"), DataValue(event, "event.subtype"));
}

UTF8String SDMValidator::BuildEventPath(const UTF8String& workflow, const UTF8String& subcategory,
                                        const UTF8String& type, const UTF8String& subtype) {
  UTF8String path;
  path.reserve(workflow.size() + subcategory.size() + type.size() + subtype.size() + 3);
  path.append(workflow).append(1, '|').append(subcategory).append(1, '|').append(type).append(1, '|').append(subtype);
  return path;
}

ValidationResults SDMValidator::Validate(const SDMEvent& event) const {
  ValidationResults results;
  results.mEventPath = BuildEventPath(event);
  if (IsExemptPath(results.mEventPath)) {
    results.mRouting = Routing::GLOBAL_APPROVED;
    return results;
  }
  const auto found = mRules.find(results.mEventPath);
  if (found == mRules.end()) return results;

  const EventRule& rule = found->second;
  results.mRouting = rule.mRouting;
  auto remainingKeys = rule.mDataKeys;
  for (const auto& entry : event.GetData()) {
    const std::string& key = entry.first;
    if (const auto allowed = AlwaysAllowedKeys().find(key); allowed != AlwaysAllowedKeys().end()) {
      remainingKeys.erase(allowed->second);  // carried, so not missing when the rule lists it
      continue;
    }
    if (remainingKeys.erase(zorvcore::ImmutableString::Create(key)) > 0) continue;
    if (OptionalKeys().contains(key)) continue;
    results.mUnexpectedExtraKeys.push_back(key);
  }
  for (const auto& key : remainingKeys) results.mMissingRequiredKeys.push_back(key.ToStdString());
  return results;
}

}  // namespace zorvappsupport::analytics
