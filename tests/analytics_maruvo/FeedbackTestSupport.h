#pragma once
// The generative-feedback client's settings for the tests of the SDK binding.
#include <zorvcore/DebugDatabase.h>

#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorvtest {

// The GUID settings as the sample host's settings file holds them.
inline const std::vector<std::pair<std::string, std::string>> kGuidSettings{
    {"prolongo.sdk_guid.0.1.1", "e0d2a9f7-b3e5-4f1a-9d2e-7f0b3e9a2d6f"},
    {"prolongo.sdk_guid.1.1.1", "f2e9b3d0-e7d1-4b6e-8f3d-0a9e2f7b4d1e"},
    {"prolongo.sdk_guid.0.1.0", "a9e0f3be-d2e6-4a1f-bd7e-9f2a0e6b3d8f"},
    {"prolongo.sdk_guid.1.1.0", "d4f7e2a0-b9f1-4e3d-8a6f-2e0d7b9f1a3e"},
    {"prolongo.sdk_guid.0.0.1", "e7b0d9f2-a3f6-4d9e-9e1b-6f3a0d2e8b7f"},
    {"prolongo.sdk_guid.1.0.1", "f9a2e6d3-b0e8-4f7b-ad2f-1e9b6a0f3d5e"},
    {"prolongo.sdk_guid.0.0.0", "a3f6b9e0-d7b2-4e8f-bf1a-8d0e9f6e9b2d"},
    {"prolongo.sdk_guid.1.0.0", "d0e8f1a7-e4b9-4a2d-9f6e-3b7a1e0d5f9a"}};

// The feedback client's settings for one scope: the eight GUIDs (one replaced or left out when asked) and the
// ingest server.
class ScFeedbackSettings {
 public:
  explicit ScFeedbackSettings(int port, std::optional<std::pair<std::string, std::optional<std::string>>> change = {}) {
    for (const auto& [name, value] : kGuidSettings) {
      if (change && change->first == name) {
        mEntries.emplace_back(name, change->second);
      } else {
        mEntries.emplace_back(name, value);
      }
    }
    mEntries.emplace_back("maruvo.ingest.host", "127.0.0.1:" + std::to_string(port));
  }

 private:
  std::deque<zorvcore::debug::ScDebugEntry> mEntries;
};

}  // namespace zorvtest
