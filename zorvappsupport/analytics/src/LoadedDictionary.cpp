/*
 * Reads one dictionary file whole into memory, parses it and leaves the rules, the size or the
 * error in the record; an exception from reading or parsing is turned into a failed record.
 */
#include "LoadedDictionary.h"

#include <zorvcore/FileStream.h>
#include <zorvcore/Log.h>

#include <boost/numeric/conversion/cast.hpp>
#include <vector>

#include "SDMAssert.h"
#include "SDMDictionaryParser.h"

namespace zorvappsupport::analytics {

void LoadedDictionary::LoadSingleDictionary(const zorvcore::filesupport::File& file) {
  try {
    const std::uint64_t size = file.Size();
    // An empty file leaves the record as it was, without marking it failed.
    if (size == 0) return;
    // Throws for a size above 4,294,967,295 bytes, so such a file ends in the handler below
    // instead of being read with a cut length.
    const auto length = boost::numeric_cast<std::uint32_t>(size);
    std::vector<zorvcore::UTF8Char> buffer(std::size_t{length} + 1, 0);  // the last byte stays NUL
    zorvcore::filesupport::IPlatformByteStream stream(file);
    stream.ReadExactly(buffer.data(), length);
    // Set before the parse, so a file that was read but fails to parse keeps its size.
    mSizeInKb = buffer.size() / 1024;
    mRules = SDMDictionaryParser::ParseDocument(buffer.data(), buffer.size());
  } catch (...) {
    mErrorMessage = zorvcore::logging::LogException("zorvappsupport::analytics::SDMValidator::LoadSingleDictionary",
                                                    "zorvappsupport.analytics.LoadSingleDictionary");
    SDM_ASSERT_FROM("zorvappsupport::analytics::SDMValidator::LoadSingleDictionary", "false",
                    "Exception reading single data dictionaries from disk: " + mErrorMessage);
    mRules.clear();
    mFailed = true;
  }
}

}  // namespace zorvappsupport::analytics
