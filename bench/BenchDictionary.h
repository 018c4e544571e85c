#pragma once
// Data dictionaries of realistic size for the analytics benchmarks.

#include <string>

namespace zorvbench {

constexpr int kEventsPerGroup = 10;
constexpr int kKeysPerEvent = 5;
constexpr int kRealisticGroups = 30;  // 300 rules

// `groups` groups of ten GLOBAL_APPROVED events "BENCH<file>|Group<g>|action|event-<e>", five keys each
// ("bench.key_<e>_<k>").
inline std::string Dictionary(int file, int groups) {
  std::string text = R"({"Events": [)";
  for (int group = 0; group < groups; ++group) {
    if (group > 0) text += ",";
    text += R"({"workflow": "BENCH)" + std::to_string(file) + R"(", "subcategory": "Group)" +
            std::to_string(group) + R"(", "type": "action", "routing": "GLOBAL_APPROVED", "children": [)";
    for (int event = 0; event < kEventsPerGroup; ++event) {
      if (event > 0) text += ",";
      text += R"({"subtype": "event-)" + std::to_string(event) + R"(", "data": [)";
      for (int key = 0; key < kKeysPerEvent; ++key) {
        if (key > 0) text += ",";
        text += R"("bench.key_)" + std::to_string(event) + "_" + std::to_string(key) + R"(")";
      }
      text += "]}";
    }
    text += "]}";
  }
  return text + "]}";
}

}  // namespace zorvbench
