#pragma once
// Statistics of one folder load of data dictionaries.

#include <cstdint>

namespace zorvappsupport::analytics {

struct LoadPerfData {
  std::uint64_t mNumberOfFilesLoaded = 0;  // ".ddj" files found in the folder, empty ones included
  std::uint64_t mTotalSizeInKb = 0;        // sum over those files of (size in bytes + 1) / 1024
  std::uint64_t mLoadTimeInMs = 0;         // from the start of the listing to the end of the merge

  friend bool operator==(const LoadPerfData&, const LoadPerfData&) = default;
};

}  // namespace zorvappsupport::analytics
