/*
 * Turns what the local ingest server recorded into values the tests can compare, and supplies the
 * keys those tests configure. ReadBatches walks the recorded requests and has ReadBatch parse each
 * complete body into an IngestBatch. A test calls WaitForBodies first when posts may still be
 * arriving, because ReadBatches leaves out unfinished requests. TestKeys and TestGuid produce the
 * configured side, so an arriving API key shows which platform, codeline and environment was
 * chosen.
 */
#pragma once
// What the tests of the SDK binding read off the ingest server: each recorded POST as a batch of events.
#include <gtest/gtest.h>
#include <zorvcore/Json.h>
#include <zorvcore/Strings.h>

#include <map>
#include <string>
#include <vector>

#include "LocalServer.h"
#include "zorvappsupport/analytics/SDMAdvancedAnalyticsLibraryConfig.h"

namespace zorvtest {

struct IngestBatch {
  std::string apiKey;
  // The three vectors run in parallel: index i in each of them belongs to the same event.
  std::vector<std::map<std::string, std::string>> events;  // each event's "data"
  std::vector<std::string> projects;                        // each event's "project"
  std::vector<std::string> environments;                    // each event's "environment"
};

// Throws std::bad_any_cast when the member holds something other than a string.
inline std::string StringMember(const std::shared_ptr<std::any>& object, const char* name) {
  namespace json = zorvcore::serialization;
  return zorvcore::UTF8ToStd8String(std::any_cast<zorvcore::UTF8String>(*json::GetVariantInObject(object, name)));
}

inline IngestBatch ReadBatch(const RecordedRequest& request) {
  namespace json = zorvcore::serialization;
  IngestBatch batch;
  batch.apiKey = request.Header("x-api-key");
  const auto document = json::JSONParseOrThrow(std::string_view(request.body));
  for (const auto& event :
       std::any_cast<const json::grammar::array&>(*json::GetVariantInObject(document, "events"))) {
    std::map<std::string, std::string> data;
    for (const auto& [key, value] :
         std::any_cast<const json::grammar::object&>(*json::GetVariantInObject(event, "data"))) {
      // Each data value has to be a JSON string; a number or a nested object makes the cast throw
      // and fails the test.
      data[zorvcore::UTF8ToStd8String(key)] = zorvcore::UTF8ToStd8String(std::any_cast<zorvcore::UTF8String>(*value));
    }
    batch.events.push_back(std::move(data));
    batch.projects.push_back(StringMember(event, "project"));
    batch.environments.push_back(StringMember(event, "environment"));
  }
  return batch;
}

// The batches of the requests whose bodies are in, in arrival order.
inline std::vector<IngestBatch> ReadBatches(const LocalServer& server) {
  std::vector<IngestBatch> batches;
  for (const auto& request : server.Requests()) {
    // A request can be recorded before its body is complete, and parsing it then would throw.
    if (request.bodyRead) batches.push_back(ReadBatch(request));
  }
  return batches;
}

// Counts finished bodies, not requests, and is content with more than count.
inline bool WaitForBodies(const LocalServer& server, std::size_t count) {
  return WaitUntil([&] {
    std::size_t read = 0;
    for (const auto& request : server.Requests()) read += request.bodyRead ? 1 : 0;
    return read >= count;
  });
}

// Eight keys, one per platform, codeline and environment: "0000000<p><c><e>-..." so a test can tell them apart.
inline std::string TestGuid(int platform, int codeline, int environment) {
  // TestGuid(1, 0, 1) gives 00000001-0000-4001-8000-000000000000, in the usual 36-character form.
  return "0000000" + std::to_string(platform) + "-000" + std::to_string(codeline) + "-400" +
         std::to_string(environment) + "-8000-000000000000";
}

// Fills all eight combinations, so a wrong choice by the binding shows up as another key, not as a
// missing one.
inline zorvappsupport::analytics::AdvancedAPIConfigurationKeys TestKeys(const std::string& project = "sdk-project") {
  namespace analytics = zorvappsupport::analytics;
  analytics::AdvancedAPIConfigurationKeys keys;
  keys.mCodelineSelection = analytics::CodelineSelection::kStableAndBetaPrime;
  keys.mBindingText1 = project;
  for (int platform : {0, 1}) {
    for (int codeline : {0, 1}) {
      for (int environment : {0, 1}) {
        keys.mKeys[{analytics::PlatformSpecifier{platform}, analytics::CodelineSpecifier{codeline},
                    analytics::EnvironmentSpecifier{environment}}] = TestGuid(platform, codeline, environment);
      }
    }
  }
  return keys;
}

}  // namespace zorvtest
