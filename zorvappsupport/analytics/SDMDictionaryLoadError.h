#pragma once
// SDMDictionaryLoadError: raised by a folder load when some dictionary files could not be read or parsed.
// The rules of every other file of the folder are in the table by then; the error names each failed file
// and carries the statistics of the load. Its message is "Failure reading data dictionary".

#include <zorvcore/File.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/analytics/LoadPerfData.h"

namespace zorvappsupport::analytics {

class ZORVAPPSUPPORT_API SDMDictionaryLoadError : public std::runtime_error {
 public:
  struct FailedFile {
    zorvcore::filesupport::File file;
    std::string message;  // the text of the error that made the file fail
  };

  SDMDictionaryLoadError(std::vector<FailedFile> failedFiles, LoadPerfData perfData);

  // In listing order.
  const std::vector<FailedFile>& GetFailedFiles() const noexcept { return mFailedFiles; }
  const LoadPerfData& GetPerfData() const noexcept { return mPerfData; }

 private:
  std::vector<FailedFile> mFailedFiles;
  LoadPerfData mPerfData;
};

}  // namespace zorvappsupport::analytics
