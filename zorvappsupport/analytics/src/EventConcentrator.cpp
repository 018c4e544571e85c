/*
 * Merges events that differ only in start time and guid into one entry with a count, so a repeated
 * event reaches the sink once per flush. Add builds the key and counts under the mutex. Flush and
 * Discard swap the whole table out under it and work on their own copy once it is free, so a sink
 * that calls Add puts its event into the fresh table for the next Flush.
 */
#include "zorvappsupport/analytics/EventConcentrator.h"

#include <zorvcore/Log.h>

#include <limits>
#include <string>
#include <utility>

#include "SDMAssert.h"

namespace zorvappsupport::analytics {

EventConcentrator::EventConcentrator(Sink sink) : mSink(std::move(sink)) {
  if (!mSink) SDM_ASSERT_FROM("zorvappsupport::analytics::EventConcentrator::EventConcentrator", "mSink", "");
}

EventConcentrator::ConcentrationKey EventConcentrator::BuildConcentrationKey(const SDMEvent& event) {
  ConcentrationKey key = event.GetData();
  key.insert(event.GetPrivacyData().begin(), event.GetPrivacyData().end());  // keeps plain values present
  key.erase("event.dts_start");
  key.erase("event.guid");
  return key;
}

void EventConcentrator::Add(const SDMEvent& event, std::uint64_t occurrences) {
  if (occurrences == 0) return;
  ConcentrationKey key = BuildConcentrationKey(event);  // the caller's event: no lock needed
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  const auto found = mTable.find(key);
  if (found == mTable.end()) {
    // The first event of a group is the one stored, so the merged event keeps its start time and
    // guid.
    mTable.emplace(std::move(key), Entry{event, occurrences});
    return;
  }
  auto& count = found->second.count;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Saturates instead of wrapping: adding 5 to a count of max - 2 compares it with max - 5, finds
  // it larger and stores max.
  count = count > kMax - occurrences ? kMax : count + occurrences;
}

void EventConcentrator::Flush() {
  Table taken;
  {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    taken.swap(mTable);
  }
  for (auto& [key, entry] : taken) {
    try {
      SDMEvent merged = entry.event;
      merged.AddSDMData("event", "count", zorvcore::Std8ToUTF8String(std::to_string(entry.count)), kNotObfuscated);
      merged.SetEventPriority(kNormal);
      mSink(merged);
    } catch (...) {
      // An event that fails is logged and lost; the rest of the table still goes out.
      zorvcore::logging::LogException("zorvappsupport::analytics::EventConcentrator::Flush");
    }
  }
}

bool EventConcentrator::HasEvents() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return !mTable.empty();
}

std::uint64_t EventConcentrator::Discard() {
  Table taken;
  {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    taken.swap(mTable);
  }
  std::uint64_t events = 0;
  for (const auto& [key, entry] : taken) events += entry.count;
  return events;
}

}  // namespace zorvappsupport::analytics
