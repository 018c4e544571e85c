#pragma once
// EventConcentrator: merges analytics events of equal content and hands each merged event to its sink with
// the number of repeats in "event.count" and priority 1.
//
// Contract:
// - Add and Flush may run on any threads at once. Add holds the concentrator's lock while it merges; Flush
//   holds it only to take the whole table, then calls the sink once per merged entry, in table order, on the
//   flushing thread, without the lock. An entry added during a flush waits for the next one. Two racing
//   flushes each emit exactly the entries their own swap took.
// - The sink may call Add (its entry waits for the next flush). An exception thrown by the sink for one
//   entry is reported (LogException) and the flush goes on with the next entry.
// - Two events merge when their data and private data are equal apart from "event.dts_start" and
//   "event.guid"; the merged event is a copy of the first one added since the last flush.
// - Destruction drops what was not flushed, without calling the sink.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "zorvappsupport/analytics/SDMEvent.h"

namespace zorvappsupport::analytics {

class EventConcentrator {
 public:
  using Sink = std::function<void(const SDMEvent&)>;
  // The event's data and private data (a key in both keeps its plain value), without the creation keys.
  using ConcentrationKey = SDMEvent::DataMap;

  // `sink` must not be empty (reported).
  explicit EventConcentrator(Sink sink);
  EventConcentrator(const EventConcentrator&) = delete;
  EventConcentrator& operator=(const EventConcentrator&) = delete;

  // Merges `occurrences` repeats of the event (a count saturates at the largest 64-bit value).
  void Add(const SDMEvent& event, std::uint64_t occurrences = 1);
  void Flush();
  bool HasEvents() const;
  // Empties the table without calling the sink; returns the number of events its entries held.
  std::uint64_t Discard();

  static ConcentrationKey BuildConcentrationKey(const SDMEvent& event);

 private:
  struct Entry {
    SDMEvent event;
    std::uint64_t count;
  };
  using Table = std::map<ConcentrationKey, Entry>;

  mutable std::recursive_mutex mMutex;
  const Sink mSink;
  Table mTable;
};

}  // namespace zorvappsupport::analytics
