#pragma once
// The trail-to-event logger: turns the assertion and error entries of the breadcrumb trail into
// "OPERATIONAL|Stability|info|error-encountered" analytics events. An entry qualifies when it has a category
// and the category is the assertion category or its level is the error level. The first 100 qualifying
// entries of the process become one event each, the 100th is followed by one "errorLimitReached" event, and
// later ones are dropped; the count never wraps.
//
// Contract: the receiver (connected by the registrar "zorvappsupport::trovelsdmlogger" after the usage
// logger) hands batches over on a serial executor of its own, one at a time, in trail order; the count is
// touched only there. Entries are redacted before any value is read into an event.

#include <zorvcore/Dictionary.h>
#include <zorvcore/Trail.h>

#include <cstdint>
#include <functional>

#include "zorvappsupport/analytics/SDMEvent.h"

namespace zorvappsupport::analytics {

inline constexpr std::int32_t kMaxTrailErrorEvents = 100;

using TrailEventSink = std::function<void(const SDMEvent& event)>;

// Converts the entries left so far on the calling thread rather than later on the receiver's executor: the usage
// logger calls it before it lets its system integration go, so that an error left just before the host quits
// still becomes its event. Never called from the receiver's function.
void ConvertQueuedTrailErrors();
// The receiver's function: every entry of the batch, in order, to SDMUsageLogger::LogEvent; entries left while
// an error event was validated or delivered (TrailErrorEventDelivery) are passed over and not counted.
void LogTrailBatchAsEvents(const zorvcore::debug::trovel::TrailBatch& trail);
// Selection, count, redaction and conversion of one entry; the events go to `logEvent`.
void TrailErrorToSDMEvent(zorvcore::utility::Dictionary& entry, const TrailEventSink& logEvent);
SDMEvent BuildTrailErrorEvent(const zorvcore::utility::Dictionary& entry);
// Whether the event has the path of the events built here ("OPERATIONAL|Stability|info|error-encountered").
bool IsTrailErrorEvent(const SDMEvent& event);

}  // namespace zorvappsupport::analytics
