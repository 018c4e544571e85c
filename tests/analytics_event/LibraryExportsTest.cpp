// What libzorvappsupport.so shows its host of the analytics event record, and what it keeps inside.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// The demangled dynamic symbols that the library defines, one per line.
std::string ExportedSymbols(const std::filesystem::path& library) {
  // The quotes keep a path with spaces in one piece. Error output is merged in, so if nm fails its
  // message becomes the text searched and the exported names are not found in it.
  FILE* pipe = ::popen(("nm -D -C --defined-only '" + library.string() + "' 2>&1").c_str(), "r");
  // An empty listing fails the checks for exported names, so a pipe that cannot be opened does not
  // pass unnoticed.
  if (pipe == nullptr) return {};
  std::string symbols;
  char buffer[4096];
  // The buffer has no terminating zero, so exactly the bytes read are appended. A symbol cut at a
  // 4096-byte boundary is whole again in the string.
  for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) symbols.append(buffer, count);
  ::pclose(pipe);
  return symbols;
}

TEST(LibraryExports, EventRecordExportsItsHostInterfaceOnly) {
  // Without the variable the current directory is taken as the binary folder, and the library is
  // looked for in the lib folder beside it.
  const char* binDir = std::getenv("ZORV_TEST_BIN_DIR");
  const std::filesystem::path library =
      std::filesystem::path(binDir ? binDir : ".") / ".." / "lib" / "libzorvappsupport.so";
  if (!std::filesystem::exists(library)) GTEST_SKIP() << "the shared library is not built: " << library;
  const std::string symbols = ExportedSymbols(library);
  const std::string ns = "zorvappsupport::analytics::";
  // Each entry is a piece of a demangled name, often cut inside the parameter list. That separates
  // overloads: "AddValue(std::" must be exported while "AddValue(char const*" in the second list
  // must not. The type information of the exception is listed because a host needs it to catch the
  // exception by type across the library boundary.
  const std::string exported[] = {
      ns + "SDMEvent::SDMEvent(char const*, char const*, char const*, char const*, ",
      ns + "SDMEvent::AddSDMData(char const*, char const*, std::",
      ns + "SDMEvent::AddSDMDataNone(char const*, char const*)",
      ns + "SDMEvent::AddSDMDataCustom(char const*, char const*)",
      ns + "SDMEvent::AddSDMDataUnknown(char const*, char const*)",
      ns + "SDMEvent::AddValue(std::",
      ns + "SDMEvent::AddValueNone()",
      ns + "SDMEvent::AddEndTimestamp()",
      ns + "SDMEvent::GetData[abi:cxx11]() const",
      ns + "SDMEvent::GetEventPriority() const",
      ns + "SDMEvent::SetEventPriority(",
      ns + "SDMEvent::GetSDMDataNoneMagicValue[abi:cxx11]()",
      ns + "SDMEvent::GetSDMDataCustomMagicValue[abi:cxx11]()",
      ns + "SDMEvent::GetSDMDataMultipleMagicValue[abi:cxx11]()",
      ns + "SDMEvent::GetSDMDataNotApplicableMagicValue[abi:cxx11]()",
      ns + "SDMEvent::GetSDMDataUnknownMagicValue[abi:cxx11]()",
      ns + "SDMEvent::AddCommonMetadata(std::map<",
      ns + "SDMEvent::AddCommonMetadata(" + ns + "SDMProverbialBit)",
      ns + "SDMIsLowerSnakeCase(char const*)",
      ns + "SDMIsLowerSnakeCaseWithPeriod(char const*)",
      ns + "sdm::AddContentType(",
      ns + "sdm::AddUIPathToAccess(",
      "typeinfo for " + ns + "sdm_incorrect_format_error",
      "typeinfo for " + ns + "mock::IZORVCoreGlobals",
  };
  // Mostly without parameter lists: functions returning strings carry an ABI tag after the name.
  const std::string internal[] = {
      ns + "SDMEvent::AddMorvexID",
      ns + "SDMEvent::AddServiceLevel",
      ns + "SDMEvent::AddSessionID",
      ns + "SDMEvent::RemoveData",
      ns + "SDMEvent::GetPrivacyData",
      ns + "SDMEvent::ObfuscatePrivacyData",
      ns + "SDMEvent::AddSDMData<",
      ns + "SDMEvent::AddValue<",
      ns + "SDMEvent::AddValue(char const*",
      ns + "SDMEvent::AddSDMDataUInt64(",
      ns + "GetCreateMachineID",
      ns + "GetCachedMachineID",
      ns + "GetSDMTimestamp",
      ns + "GetVersionString",
      ns + "GetSDMBuildLabel",
      ns + "GetProcessUpTimeMs",
      ns + "mock::ZORVCoreGlobals::",
  };
  for (const auto& name : exported) EXPECT_NE(symbols.find(name), std::string::npos) << name;
  // A plain substring search over the whole listing, so an internal name also counts as found when
  // it appears inside a longer symbol, and a name without parameters covers all its overloads.
  for (const auto& name : internal) EXPECT_EQ(symbols.find(name), std::string::npos) << name;
}

}  // namespace
