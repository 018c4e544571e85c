#include "zorvappsupport/analytics/SDMCommonMetadata.h"

#include <zorvcore/ClientIdentity.h>

#include "zorvappsupport/analytics/IZORVCoreGlobals.h"
#include "zorvappsupport/analytics/ZORVCoreGlobals.h"
#include "zorvappsupport/analytics/sdm_incorrect_format_error.h"
#include "zorvappsupport/analytics/src/SDMAssert.h"

namespace zorvappsupport::analytics {

using namespace zorvcore::literals;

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

zorvcore::UTF8String GetSDMBuildLabel(SDMProverbialBit bit, const mock::IZORVCoreGlobals* globals) {
  static const mock::ZORVCoreGlobals sBuiltIn;
  if (globals == nullptr) globals = &sBuiltIn;
  zorvcore::UTF8String label = globals->IsBetaPrime()    ? "betaprime"_u8
                               : bit == kIfStableRelease ? "release"_u8
                                                         : "prerelease"_u8;
  if (zorvcore::config::IsRunningInAutomationEnvironment()) label += "+automation"_u8;
  return label;
}

}  // namespace zorvappsupport::analytics
