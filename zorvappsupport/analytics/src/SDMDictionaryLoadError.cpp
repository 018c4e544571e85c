/*
 * Builds a std::runtime_error with a fixed message that also carries the failed files, moved in,
 * and the perfData.
 */
#include "zorvappsupport/analytics/SDMDictionaryLoadError.h"

#include <utility>

namespace zorvappsupport::analytics {

SDMDictionaryLoadError::SDMDictionaryLoadError(std::vector<FailedFile> failedFiles, LoadPerfData perfData)
    : std::runtime_error("Failure reading data dictionary"),
      mFailedFiles(std::move(failedFiles)),
      mPerfData(perfData) {}

}  // namespace zorvappsupport::analytics
