#pragma once
// A host's process parameters for the session records' tests: the array of kParameterCount entries the
// process-begin registrars get, with texts owned by the list.

#include <zorvcore/ProcessBeginEnd.h>

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace zorvtest {

class HostParameterList {
 public:
  using Parameter = zorvcore::config::detail::Parameter;

  HostParameterList() = default;
  // The entries point into the list's own texts.
  HostParameterList(const HostParameterList&) = delete;
  HostParameterList& operator=(const HostParameterList&) = delete;

  HostParameterList& String(const char* name, const std::string& value) {
    mTexts.push_back(value);
    return Add({name, zorvcore::config::detail::kParameterString, false, 0, mTexts.back().c_str()});
  }
  HostParameterList& UInt32(const char* name, std::uint32_t value) {
    return Add({name, zorvcore::config::detail::kParameterUInt32, false, value, nullptr});
  }
  HostParameterList& Bool(const char* name, bool value) {
    return Add({name, zorvcore::config::detail::kParameterBool, value, 0, nullptr});
  }
  const Parameter* Data() const { return mEntries.data(); }
  std::vector<Parameter> Entries() const { return {mEntries.begin(), mEntries.begin() + mCount}; }

  // Adds "MyApp" 3.1.0.42 with the given enable value (none when empty), not headless.
  HostParameterList& MyApp(const std::string& enableValue = "ShutdownAnalytics.RegistryNameType1") {
    String(zorvcore::config::kAppShortName, "MyApp")
        .UInt32(zorvcore::config::kAppMajorVersion, 3)
        .UInt32(zorvcore::config::kAppMinorVersion, 1)
        .UInt32(zorvcore::config::kAppPatchVersion, 0)
        .UInt32(zorvcore::config::kAppBuildNumber, 42)
        .Bool(zorvcore::config::kAppIsHeadless, false);
    if (!enableValue.empty()) String("zorvappsupport.EnableShutdownAnalytics", enableValue);
    return *this;
  }

 private:
  HostParameterList& Add(const Parameter& parameter) {
    mEntries.at(mCount++) = parameter;
    return *this;
  }

  std::array<Parameter, zorvcore::config::kParameterCount> mEntries{};
  std::size_t mCount = 0;
  std::deque<std::string> mTexts;  // stable addresses
};

}  // namespace zorvtest
