#pragma once
// Test helpers for data dictionaries: a private folder of dictionary files and generated dictionary texts.

#include <zorvcore/Dir.h>

#include "zorvappsupport/analytics/SDMDictionaryLoadError.h"
#include "zorvappsupport/analytics/SDMValidator.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvtest {

// A fresh, empty folder that is removed with everything in it when the helper goes.
class DictionaryFolder {
 public:
  DictionaryFolder() {
    static std::atomic<int> sCounter{0};
    mPath = std::filesystem::temp_directory_path() /
            ("zorv-dictionaries-" + std::to_string(::getpid()) + "-" + std::to_string(sCounter++));
    std::filesystem::remove_all(mPath);
    std::filesystem::create_directories(mPath);
  }
  ~DictionaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(mPath, ignored);
  }
  DictionaryFolder(const DictionaryFolder&) = delete;
  DictionaryFolder& operator=(const DictionaryFolder&) = delete;

  void Write(const std::string& name, std::string_view content) const {
    std::ofstream(mPath / name, std::ios::binary) << content;
  }
  zorvcore::filesupport::Dir Dir() const { return zorvcore::filesupport::Dir(mPath); }
  const std::filesystem::path& Path() const { return mPath; }

 private:
  std::filesystem::path mPath;
};

// A dictionary of `eventCount` LOCAL events "GEN<file>|Generated|event|subtype-<i>", each with two keys, in
// one group.
inline std::string GeneratedDictionary(int file, int eventCount) {
  std::string text = R"({"Events": [{"workflow": "GEN)" + std::to_string(file) +
                     R"(", "subcategory": "Generated", "type": "event", "routing": "LOCAL", "children": [)";
  for (int i = 0; i < eventCount; ++i) {
    if (i > 0) text += ", ";
    text += R"({"subtype": "subtype-)" + std::to_string(i) + R"(", "data": ["gen.count", "gen.name_)" +
            std::to_string(i) + R"("]})";
  }
  return text + "]}]}";
}

// `depth` groups nested inside each other around one leaf.
inline std::string NestedDictionary(std::size_t depth) {
  std::string text = R"({"Events": [)";
  for (std::size_t i = 0; i < depth; ++i) text += R"({"children": [)";
  text += R"({"workflow": "DEEP", "subcategory": "Sub", "type": "type", "subtype": "subtype", "routing": "LOCAL"})";
  for (std::size_t i = 0; i < depth; ++i) text += "]}";
  return text + "]}";
}

// The error that loading `folder` raised; none when the load succeeded.
inline std::optional<zorvappsupport::analytics::SDMDictionaryLoadError> LoadFailure(
    zorvappsupport::analytics::SDMValidator& validator, const zorvcore::filesupport::Dir& folder) {
  try {
    validator.LoadDirectory(folder);
  } catch (const zorvappsupport::analytics::SDMDictionaryLoadError& error) {
    return error;
  }
  return std::nullopt;
}

// The file names of the failed files, in listing order.
inline std::vector<std::string> FailedFileNames(const zorvappsupport::analytics::SDMDictionaryLoadError& error) {
  std::vector<std::string> names;
  for (const auto& failed : error.GetFailedFiles()) names.push_back(failed.file.GetPath().filename().string());
  return names;
}

}  // namespace zorvtest
