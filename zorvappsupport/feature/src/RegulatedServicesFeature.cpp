/*
 * Decides whether a registered feature is switched off in the region that the current country code
 * selects. Features are registered with the regions that restrict them, and setting a country code
 * maps it to a region number that later queries test against those regions. Setting a code also
 * calls the registered callbacks, whether or not the region changed. The free functions forward to
 * one process-wide object, which guards features and callbacks with separate mutexes and keeps the
 * region in an atomic.
 */
#include "zorvappsupport/feature/RegulatedServicesFeature.h"

#include <zorvcore/Assert.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/DebugReport.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/Strings.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace zorvappsupport::feature {
namespace {

// Region number to its country codes. Region 0 has no row: no listed code has been set.
const std::map<std::uint32_t, std::set<std::string>> kRegions = {
    {1, {"CN"}},
    {2, {"IN"}},
};

constexpr const char* kCountryCodeEntry = "zorvappsupport.RegulatedServicesCountryCode";

class Impl {
 public:
  static Impl& Instance() {
    // Built on first use, so the registrar below and callers elsewhere reach a constructed object
    // whatever the order in which static objects are initialized.
    static Impl sImpl;
    return sImpl;
  }

  void RegisterRegulatedFeature(const std::string& inFeatureID, RegulatedRegions inRestrictedRegions) {
    ZORV_ASSERT_MSG(!inRestrictedRegions.AllFalse(), "Attempting to register a regulated feature without a region");
    // Where the assertion lets execution continue, a feature without a region is still refused,
    // because no region could ever switch it off.
    if (inRestrictedRegions.AllFalse()) return;
    std::lock_guard lock(mFeaturesMutex);
    // A second registration throws instead of replacing the regions, so the first one stays in
    // force.
    if (mRegulatedFeatures.find(inFeatureID) != mRegulatedFeatures.end()) {
      zorvcore::zorv_exception error("Attempting to register a regulated feature that is already registered",
                                     kResultRegulatedFeatureAlreadyRegistered);
      error.AddAdditionalData(std::string(zorvcore::debug::kDebugSourceFile), "feature/src/RegulatedServicesFeature")
          .AddAdditionalData(std::string(zorvcore::debug::kDebugSourceLine), std::to_string(__LINE__))
          .AddAdditionalData(std::string(zorvcore::debug::kDebugSourceFunction), "Impl::RegisterRegulatedFeature")
          .AddAdditionalData(std::string(zorvcore::debug::kDebugExpression),
                             "mRegulatedFeatures.find(inFeatureID) != mRegulatedFeatures.end()");
      throw error;
    }
    mRegulatedFeatures.emplace(inFeatureID, inRestrictedRegions);
  }

  bool IsRegulatedFeatureEnabled(const std::string& inFeatureID) {
    std::lock_guard lock(mFeaturesMutex);
    const auto feature = mRegulatedFeatures.find(inFeatureID);
    ZORV_ASSERT_MSG(feature != mRegulatedFeatures.end(), "Feature not registered: " << inFeatureID);
    // An unregistered feature counts as enabled where the assertion lets execution continue.
    if (feature == mRegulatedFeatures.end()) return true;
    // A set region means restricted, hence the negation: after "CN" the region is 1, and a feature
    // with region 1 set answers false. The remainder keeps the index below 32 and leaves 1 and 2
    // unchanged.
    return !feature->second.IsSet(mCurrentRegion.load() % 32);
  }

  void SetRegulatedServicesCountryCode(const std::string& inCountryCode) {
    // A non-empty debug entry wins over the code the caller passed.
    const std::string entry = zorvcore::debug::DebugDatabase::Instance().GetEntry(kCountryCodeEntry);
    const std::string code =
        entry.empty() ? inCountryCode : zorvcore::string::UTF8ToStd8String(zorvcore::AsUTF8View(entry));
    for (const auto& [region, codes] : kRegions) {
      if (codes.count(code) != 0) {
        mCurrentRegion.exchange(region);
        break;
      }
    }
    // Callbacks are copied under the lock and called after its release, so that one of them may
    // register or unregister callbacks without locking the same mutex twice.
    std::vector<std::function<void()>> callbacks;
    {
      std::lock_guard lock(mCallbacksMutex);
      callbacks.reserve(mCallbacks.size());
      for (const auto& [name, callback] : mCallbacks) callbacks.push_back(callback);
    }
    for (const auto& callback : callbacks) callback();
  }

  bool RegisterRegulatedServicesCallback(const std::string& inName, std::function<void()> inCallback) {
    // An empty function would throw when called, so it is refused here.
    if (!inCallback) return false;
    std::lock_guard lock(mCallbacksMutex);
    // Registering a name again replaces its earlier callback.
    mCallbacks[inName] = std::move(inCallback);
    return true;
  }

  bool UnregisterRegulatedServicesCallback(const std::string& inName) {
    std::lock_guard lock(mCallbacksMutex);
    return mCallbacks.erase(inName) != 0;
  }

  RegulatedFeatureMap GetRegulatedFeatureMap() {
    std::lock_guard lock(mFeaturesMutex);
    RegulatedFeatureMap result;
    for (const auto& [id, regions] : mRegulatedFeatures) {
      // The lookup creates the entry, so a feature whose regions match no row still appears, with
      // an empty set.
      std::set<std::string>& codes = result[id];
      for (const auto& [region, regionCodes] : kRegions) {
        if (regions.IsSet(region)) codes.insert(regionCodes.begin(), regionCodes.end());
      }
    }
    return result;
  }

 private:
  std::unordered_map<std::string, RegulatedRegions> mRegulatedFeatures;
  // Atomic because it is written without mFeaturesMutex.
  std::atomic<std::uint32_t> mCurrentRegion{0};
  std::mutex mFeaturesMutex;
  std::mutex mCallbacksMutex;
  std::map<std::string, std::function<void()>> mCallbacks;
};

const zorvcore::config::InitializerRegistrar sRegistrar(
    "RegisterRegulatedFeature::GlobalRegulatedServices", 4,
    [] {
      RegisterRegulatedFeature("about_artist_url", RegulatedRegions(2));
      return true;
    },
    {}, {});

}  // namespace

void RegisterRegulatedFeature(const std::string& featureId, RegulatedRegions restrictedRegions) {
  Impl::Instance().RegisterRegulatedFeature(featureId, restrictedRegions);
}

bool IsRegulatedFeatureEnabled(const std::string& featureId) {
  return Impl::Instance().IsRegulatedFeatureEnabled(featureId);
}

void SetRegulatedServicesCountryCode(const std::string& countryCode) {
  Impl::Instance().SetRegulatedServicesCountryCode(countryCode);
}

bool RegisterRegulatedServicesCallback(const std::string& name, std::function<void()> callback) {
  return Impl::Instance().RegisterRegulatedServicesCallback(name, std::move(callback));
}

bool UnregisterRegulatedServicesCallback(const std::string& name) {
  return Impl::Instance().UnregisterRegulatedServicesCallback(name);
}

RegulatedFeatureMap GetRegulatedFeatureMap() { return Impl::Instance().GetRegulatedFeatureMap(); }

}  // namespace zorvappsupport::feature
