/*
 * Adds to an event the data that client events share: product, version, platform, language, build
 * label and system version. AddClientCommonMetadata makes the values from a globals object;
 * AddCurrentClientCommonMetadata does so for the running client and keeps the result per thread
 * and per bit, which needs no lock. A change of the client identity generation discards what a
 * thread has kept. A malformed product code or version ends in an sdm_incorrect_format_error.
 */
#include "zorvappsupport/analytics/SDMCommonMetadata.h"

#include <zorvcore/ClientIdentity.h>

#include <cstdint>
#include <map>

#include "zorvappsupport/analytics/IZORVCoreGlobals.h"
#include "zorvappsupport/analytics/ZORVCoreGlobals.h"
#include "zorvappsupport/analytics/sdm_incorrect_format_error.h"
#include "zorvappsupport/analytics/src/SDMAssert.h"

namespace zorvappsupport::analytics {

using namespace zorvcore::literals;
using zorvcore::UTF8String;

namespace {

// Unlike SDM_ASSERT_FROM, this throws, so the caller does not go on with a bad value.
void Require(bool check, const char* failedCheckText) {
  if (!check) throw sdm_incorrect_format_error(failedCheckText);
}

UTF8String PlatformSuffix(const mock::IZORVCoreGlobals& globals) {
  switch (globals.GetCPUArchitecture()) {
    case mock::IZORVCoreGlobals::kARM64:
      return "-ARM:64"_u8;
    case mock::IZORVCoreGlobals::kX86_64:
      // An emulated x86-64 process is labelled with both architectures, which keeps it apart from
      // one that runs natively.
      return globals.GetEmulationStatus() == zorvcore::utility::EmulationStatus::kEmulated ? "-ARM-x86:64"_u8
                                                                                           : "-x86:64"_u8;
  }
  return {};
}

// "en_US" becomes "en-US". A code without an underscore is sent as it is.
UTF8String LanguageTag(const zorvcore::UTF16String& language) {
  zorvcore::UTF16String tag = language;
  if (const auto underscore = tag.find(u'_'); underscore != zorvcore::UTF16String::npos) tag[underscore] = u'-';
  return zorvcore::UTF16to8(tag);
}

// Set when this thread's ThreadCommonMetadata is destroyed; trivially destructible, so it can still be read.
thread_local bool tCommonMetadataGone = false;

// What one thread made of one generation of the client identity, per bit.
struct ThreadCommonMetadata {
  ~ThreadCommonMetadata() { tCommonMetadataGone = true; }
  // The starting 0 needs no special case: byBit is empty at first, so the first lookup misses
  // whatever the current generation is.
  std::uint64_t generation = 0;
  std::map<SDMProverbialBit, SDMEvent::DataMap> byBit;
};

}  // namespace

zorvcore::UTF8String GetVersionString(const mock::IZORVCoreGlobals* globals) {
  zorvcore::UTF8String version = zorvcore::UTF16to8(globals->GetClientVersion());
  const auto firstDot = version.find('.');
  if (firstDot == zorvcore::UTF8String::npos) throw sdm_incorrect_format_error("firstDot != std::string::npos");
  const auto secondDot = version.find('.', firstDot + 1);
  if (secondDot == zorvcore::UTF8String::npos) {
    version += ".0"_u8;
  } else if (const auto thirdDot = version.find('.', secondDot + 1); thirdDot != zorvcore::UTF8String::npos) {
    SDM_ASSERT_FROM("zorvappsupport::analytics::GetVersionString", "thirdDot == zorvcore::UTF8String::npos", "");
    version.resize(thirdDot);
  }
  return version + "."_u8 + zorvcore::UTF16to8(globals->GetClientBuildNumber());
}

// Beta prime takes precedence over the bit, which otherwise chooses between release and
// prerelease. In an automation run a stable release becomes "release+automation". Null globals
// mean the built-in ones.
zorvcore::UTF8String GetSDMBuildLabel(SDMProverbialBit bit, const mock::IZORVCoreGlobals* globals) {
  const mock::ZORVCoreGlobals builtIn;
  if (globals == nullptr) globals = &builtIn;
  zorvcore::UTF8String label = globals->IsBetaPrime()    ? "betaprime"_u8
                               : bit == kIfStableRelease ? "release"_u8
                                                         : "prerelease"_u8;
  if (zorvcore::config::IsRunningInAutomationEnvironment()) label += "+automation"_u8;
  return label;
}

void AddClientCommonMetadata(SDMEvent::DataMap& data, SDMProverbialBit bit, const mock::IZORVCoreGlobals& globals) {
  data.emplace("event.category", "DESKTOP"_u8);
  const zorvcore::UTF16String productCode = globals.GetVEKCodeMaybeBeta();
  // Throws after the category has been added, so on failure the map passed in is left partly
  // filled.
  Require(productCode.length() >= 3, "globalsP->GetVEKCodeMaybeBeta().length() >= 3");
  data.emplace("source.name", zorvcore::UTF16to8(productCode));
  data.emplace("source.version", GetVersionString(&globals));
  data.emplace("source.platform", zorvcore::UTF16to8(globals.GetClientPlatform()) + PlatformSuffix(globals));
  data.emplace("event.language", LanguageTag(globals.GetApplicationLanguage()));
  data.emplace("event.build", GetSDMBuildLabel(bit, &globals));
  data.emplace("source.os_version", zorvcore::utility::GetOSVersionString());
}

void AddCurrentClientCommonMetadata(SDMEvent::DataMap& data, SDMProverbialBit bit) {
  // The thread's stored values are already destroyed at this point, and touching them would be
  // undefined behaviour, so the data is made directly into the event.
  if (tCommonMetadataGone) {  // an event made while this thread ends
    AddClientCommonMetadata(data, bit, mock::ZORVCoreGlobals());
    return;
  }
  thread_local ThreadCommonMetadata tMade;
  // Read before the identity: what is made from a newer identity is only made once more.
  const std::uint64_t generation = zorvcore::config::GetClientIdentityGeneration();
  // Values for every bit came from the older identity, so all are dropped. If the identity moves
  // from generation 3 to 4 while values are being made, they are kept under 3 and the next call
  // discards them.
  if (tMade.generation != generation) {
    tMade.byBit.clear();
    tMade.generation = generation;
  }
  auto made = tMade.byBit.find(bit);
  if (made == tMade.byBit.end()) {
    // Made in a separate map: if this throws, neither the event nor the stored values receive a
    // partial set, and the next call tries again.
    SDMEvent::DataMap keys;
    AddClientCommonMetadata(keys, bit, mock::ZORVCoreGlobals());
    made = tMade.byBit.emplace(bit, std::move(keys)).first;
  }
  data.insert(made->second.begin(), made->second.end());
}

}  // namespace zorvappsupport::analytics
