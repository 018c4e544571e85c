/*
 * Writes an analytics event to the trace channel as readable lines. SendToConsole queues a call
 * for the main thread, where Print writes either the dictionary errors of an invalid event and
 * nothing else, or a summary line followed by a line for each data key that the requested detail
 * admits. TraceLine puts out each line if its trace site is enabled.
 */
#include "zorvappsupport/analytics/SDMSendToConsole.h"

#include <zorvcore/MainThread.h>
#include <zorvcore/Strings.h>
#include <zorvcore/Trace.h>

#include <array>
#include <sstream>
#include <string>
#include <string_view>

#include "zorvappsupport/analytics/SDMTransport.h"
#include "zorvappsupport/analytics/src/SDMLineEnd.h"

namespace zorvappsupport::analytics {
namespace {

constexpr std::string_view kChannel = "sdm.analytics";
constexpr int kLevel = 1;
constexpr std::string_view kBanner = "***************************************************";
constexpr std::string_view kLocalNotice = "*  Routing is LOCAL. No data being sent to Morvex. *";

const std::array<std::string_view, 5>& SummaryKeys() {
  static const std::array<std::string_view, 5> keys = {"event.workflow", "event.subcategory", "event.type",
                                                       "event.subtype", "event.dts_start"};
  return keys;
}

const std::array<std::string_view, 10>& StandardMetadataKeys() {
  static const std::array<std::string_view, 10> keys = {
      "event.category",     "event.device_guid", "event.guid",         "event.language",
      "event.session_guid", "event.user_guid",   "event.build",        "user.service_level",
      "zorv.user_type",     "zorv.session_sequence"};
  return keys;
}

// Gives the lowest detail at which a key gets its own line. Print compares with <, so the order of
// the enumerators matters. A key in no list, such as content.name, counts as user data; the
// summary keys need kEverything, since the summary line already holds them.
SDMConsoleDetail LevelOfKey(std::string_view key) {
  for (const auto summaryKey : SummaryKeys()) {
    if (key == summaryKey) return kEverything;
  }
  if (key.starts_with("source.")) return kMostDetails;
  for (const auto metadataKey : StandardMetadataKeys()) {
    if (key == metadataKey) return kMostDetails;
  }
  return kUserDataOnly;
}

// One trace: the parts, then the line end.
template <typename... Parts>
void TraceLine(zorvcore::debug::TraceSite& site, const Parts&... parts) {
  // Checked first so that no line is put together for a channel that is off.
  if (!site.Enabled(kChannel, kLevel)) return;
  std::ostringstream line;
  (line << ... << parts) << sdmendl;
  zorvcore::debug::Trace(kLevel, kChannel, line.str());
}

// Every line feed of the description is followed by "DICTERROR: ".
std::string MarkDictionaryErrorLines(std::string description) {
  constexpr std::string_view kMark = "\nDICTERROR: ";
  // The mark itself begins with a line feed, so the search must resume behind it or it would find
  // the same one for ever. In a, line feed, b the feed at 1 becomes 12 characters and the search
  // goes on at 13, on b.
  for (std::size_t at = description.find('\n'); at != std::string::npos;
       at = description.find('\n', at + kMark.size())) {
    description.replace(at, 1, kMark);
  }
  return description;
}

void Print(const SDMEvent& event, const SDMEventStatus& status, SDMConsoleDetail detail) {
  static zorvcore::debug::TraceSite sErrorSite, sBannerSite, sSummarySite, sDataSite;
  const SDMEvent::DataMap data = event.GetData();
  const auto valueOf = [&data](std::string_view key) -> std::string {
    const auto found = data.find(std::string(key));
    // A missing key yields empty text, so the summary keeps its three bars and the fields stay in
    // place.
    return found == data.end() ? std::string() : zorvcore::UTF8ToStd8String(found->second);
  };

  const ValidationResults& results = status.mValidationResults;
  if (!results.IsValid()) {
    TraceLine(sErrorSite, "\nDICTERROR: \n",
              MarkDictionaryErrorLines(
                  zorvcore::UTF8ToStd8String(SDMTransport::GetDictionaryViolationDescription(event, results))));
    return;
  }

  const bool local = results.mRouting == Routing::LOCAL;
  const std::string_view prefix = local ? "* " : "";
  if (local) {
    TraceLine(sBannerSite, kBanner);
    TraceLine(sBannerSite, kLocalNotice);
  }
  TraceLine(sSummarySite, prefix, valueOf("event.workflow"), '|', valueOf("event.subcategory"), '|',
            valueOf("event.type"), '|', valueOf("event.subtype"),
            event.GetEventPriority() == kConcentrate ? " **CONCENTRATED**" : "", '\t', valueOf("event.dts_start"));
  for (const auto& [key, value] : data) {
    if (detail < LevelOfKey(key)) continue;
    TraceLine(sDataSite, prefix, '\t', key, " : ", zorvcore::UTF8ToStd8String(value));
  }
  if (local) TraceLine(sBannerSite, kBanner);
}

}  // namespace

void SendToConsole(const SDMEvent& event, const SDMEventStatus& status, SDMConsoleDetail detail) {
  // Event and status are captured by value, because the caller's references may be gone when the
  // main thread gets to the call.
  zorvcore::threads::AsyncCallFromMainThread([event, status, detail] { Print(event, status, detail); });
}

}  // namespace zorvappsupport::analytics
