#pragma once
// The bundled dictionaries' test event for sampler summaries, with every key its rule lists (as "none")
// besides the value and the summary that the quantile logging adds.

#include "zorvappsupport/analytics/SDMEvent.h"

namespace zorvappsupport::analytics::testsupport {

inline SDMEvent SamplerTestEvent() {
  SDMEvent event("OPERATIONAL", "Debug", "aggregate", "distribution-sampler-test", kThrowException);
  for (const char* key : {"audio_bit_depth", "auto_tone_map_enabled", "comment", "content_duration_sec",
                          "content_version", "event_version", "gpu_benchmark_result"}) {
    event.AddSDMData("zorv", key, SDMEvent::GetSDMDataNoneMagicValue());
  }
  event.AddSDMData("event", "context_guid", SDMEvent::GetSDMDataNoneMagicValue());
  return event;
}

}  // namespace zorvappsupport::analytics::testsupport
