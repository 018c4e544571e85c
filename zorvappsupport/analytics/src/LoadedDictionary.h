#pragma once
// What reading one dictionary file produced during a folder load.

#include <zorvcore/File.h>

#include <cstdint>
#include <deque>
#include <string>

#include "zorvappsupport/analytics/EventRule.h"

namespace zorvappsupport::analytics {

struct LoadedDictionary {
  std::deque<EventRule> mRules;  // in document order
  std::uint64_t mSizeInKb = 0;   // (size in bytes + 1) / 1024, once the file is read
  bool mFailed = false;
  std::string mErrorMessage;  // why it failed

  // Reads and parses `file` into this record; writes nothing else, so loads of different files may run on
  // different threads. An error is logged and reported, and marks the file failed with no rules.
  void LoadSingleDictionary(const zorvcore::filesupport::File& file);
};

}  // namespace zorvappsupport::analytics
