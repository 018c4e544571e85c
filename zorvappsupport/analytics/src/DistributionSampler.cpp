#include "zorvappsupport/analytics/DistributionSampler.h"

#include <zorvcore/AppState.h>
#include <zorvcore/Executors.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/Json.h>
#include <zorvcore/JsonSerializer.h>
#include <zorvcore/Log.h>
#include <zorvcore/SafeMessageListener.h>
#include <zorvcore/Trail.h>

#include <cfloat>
#include <exception>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "zorvappsupport/analytics/SDMUsageLogger.h"
#include "zorvappsupport/analytics/src/SDMAssert.h"

namespace zorvappsupport::analytics {
namespace {

using zorvcore::appstatemanager::AppState;
using zorvcore::appstatemanager::AppStateMessage;

// Set for good when the registrar is destroyed at unload: samplers that outlive it (statics destroyed later)
// find no list to leave. Constant-initialized, so it outlives every other static.
std::atomic<bool> sListGone{false};

// Owns the process-wide list of self-flushing samplers and flushes them at app state 4.
class DistributionSamplerInitializerRegistrar : public zorvcore::config::InitializerRegistrar {
 public:
  using AppStateListener =
      zorvcore::messaging::SafeMessageAdaptor<AppStateMessage, std::function<void(AppState)>>;

  DistributionSamplerInitializerRegistrar()
      : InitializerRegistrar(
            "zorvappsupport::analytics::distributionsampler", 4, [this] { return Initialize(); },
            [this] { ShutDown(); }, {}) {}

  ~DistributionSamplerInitializerRegistrar() override {
    sListGone.store(true);
    mAppStateListener.reset();
  }

  void Add(DistributionSamplerFlushable* key, std::weak_ptr<DistributionSamplerFlushable> sampler) {
    std::lock_guard lock(mListMutex);
    mSamplers.try_emplace(key, std::move(sampler));
  }

  void Remove(DistributionSamplerFlushable* key) {
    std::lock_guard lock(mListMutex);
    mSamplers.erase(key);
  }

 private:
  bool Initialize() {
    auto listener = std::make_unique<AppStateListener>(zorvcore::appstatemanager::GetStationID(),
                                                       [this](AppState state) { OnAppState(state); });
    mAppStateListener.swap(listener);
    return true;  // a listener that was there is destroyed here, after the new one took over
  }

  void ShutDown() {
    std::unique_ptr<AppStateListener> old;
    old.swap(mAppStateListener);
  }

  // Strong references are taken under the lock and the samplers flushed after it is let go, so that a
  // callback may make or drop samplers and a last owner letting go meanwhile does not wait for the flush.
  void OnAppState(AppState state) {
    if (state != zorvcore::appstatemanager::kPrepareToQuit) return;
    std::vector<std::shared_ptr<DistributionSamplerFlushable>> samplers;
    {
      std::lock_guard lock(mListMutex);
      samplers.reserve(mSamplers.size());
      for (const auto& [key, weak] : mSamplers) {
        if (auto sampler = weak.lock()) samplers.push_back(std::move(sampler));
      }
    }
    for (auto& sampler : samplers) {
      try {
        sampler->Flush(true);
      } catch (...) {
        detail::ReportSamplerCallbackException(
            "zorvappsupport::analytics::DistributionSamplerInitializerRegistrar::OnAppState");
      }
      sampler.reset();  // may be the last owner: its destruction takes the list lock, which is free now
    }
  }

  std::unique_ptr<AppStateListener> mAppStateListener;
  std::mutex mListMutex;
  std::unordered_map<DistributionSamplerFlushable*, std::weak_ptr<DistributionSamplerFlushable>> mSamplers;
};

DistributionSamplerInitializerRegistrar& Registrar() {
  static DistributionSamplerInitializerRegistrar sRegistrar;
  return sRegistrar;
}

// Registers with the core library while the library loads, even when no sampler is made then.
[[maybe_unused]] const DistributionSamplerInitializerRegistrar& sRegistrarAtLoad = Registrar();

constexpr const char* kConvertFunction = "zorvappsupport::analytics::ConvertJSONStringToQuantiles";

// A JSON number (double, signed or unsigned 64-bit) as double; null, the writer's form of a non-finite
// number, reads as NaN. Any other kind raises std::bad_any_cast.
double NumberFromJSON(const std::any& json) {
  if (zorvcore::serialization::IsJSONNull(json)) return std::numeric_limits<double>::quiet_NaN();
  return zorvcore::serialization::JSONConvert<double>::FromJSON(json);
}

// A double as float without undefined behaviour: beyond the float range it becomes an infinity.
float ToFloat(double value) {
  if (std::isfinite(value) && std::fabs(value) > static_cast<double>(FLT_MAX)) {
    return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(value > 0 ? 1 : -1));
  }
  return static_cast<float>(value);
}

// The member as a list of numbers; a missing member is reported and reads as empty.
std::vector<double> ReadNumberList(const std::any& root, const char* key) {
  std::vector<double> numbers;
  const auto member = zorvcore::serialization::GetVariantInObject(root, key);
  if (!member || zorvcore::serialization::IsJSONNull(*member)) {
    zorvcore::serialization::detail::ReportMissingKey(zorvcore::Std8ToUTF8String(key));
    return numbers;
  }
  const auto& array = std::any_cast<const zorvcore::serialization::grammar::array&>(*member);
  numbers.reserve(array.size());
  for (const auto& element : array) numbers.push_back(NumberFromJSON(zorvcore::serialization::detail::ElementValue(element)));
  return numbers;
}

// A number member into `out`; a missing one is reported and leaves `out` as it was.
void ReadNumber(const std::any& root, const char* key, double& out) {
  const auto member = zorvcore::serialization::GetVariantInObject(root, key);
  if (!member) {
    zorvcore::serialization::detail::ReportMissingKey(zorvcore::Std8ToUTF8String(key));
    return;
  }
  out = NumberFromJSON(*member);
}

}  // namespace

DistributionSamplerFlushable::DistributionSamplerFlushable(bool selfFlushing) : mSelfFlushing(selfFlushing) {}

DistributionSamplerFlushable::DistributionSamplerFlushable(const DistributionSamplerFlushable& other)
    : std::enable_shared_from_this<DistributionSamplerFlushable>(), mSelfFlushing(other.mSelfFlushing) {}

DistributionSamplerFlushable& DistributionSamplerFlushable::operator=(const DistributionSamplerFlushable& other) {
  mSelfFlushing = other.mSelfFlushing;
  return *this;
}

DistributionSamplerFlushable::~DistributionSamplerFlushable() {
  if (mSelfFlushing && !sListGone.load()) Registrar().Remove(this);
}

void DistributionSamplerFlushable::AddToGlobalList() {
  if (!mSelfFlushing) return;
  std::shared_ptr<DistributionSamplerFlushable> self = shared_from_this();
  if (!sListGone.load()) Registrar().Add(this, self);
}

void QueueFilledCallback(const std::function<void()>& inCallback) {
  if (!inCallback) {
    SDM_ASSERT_FROM("zorvappsupport::analytics::QueueFilledCallback", "inCallback", "");
    return;
  }
  const zorvcore::threads::AsyncExecutorRef executor = zorvcore::threads::CreatePreTerminationExecutor();
  if (executor && zorvcore::threads::CallAsync(executor, inCallback)) return;
  inCallback();
}

void LogExcessiveQuantileComputationTime(double inTimeMs, unsigned int inSampleCount) {
  namespace trovel = zorvcore::debug::trovel;
  zorvcore::utility::Dictionary data;
  data.Set(trovel::kCheckpointLevel, trovel::kCheckpointLevel_Warning);
  data.Set(trovel::kCheckpointName, "zorvcore::analytics::DistributionSampler excessive quantile computation time");
  data.Set(trovel::kCheckpointCategory, trovel::kCheckpointCategory_Signal);
  data.Set("inTimeMs", inTimeMs);
  data.Set("inSampleCount", static_cast<std::uint64_t>(inSampleCount));
  trovel::LeaveTrail(std::move(data), false);
}

namespace detail {

std::uint32_t NextSamplerThreadNumber() noexcept {
  static std::atomic<std::uint32_t> sNext{0};
  std::uint32_t number = sNext.fetch_add(1, std::memory_order_relaxed) + 1;
  return number != 0 ? number : NextSamplerThreadNumber();
}

void ReportSamplerCallbackException(const char* function) noexcept {
  ReportCallbackException(function, "the sampler's callback raised no exception");
}

void ReportCallbackException(const char* function, const char* condition) noexcept {
  try {
    std::string text = "unknown exception";
    try {
      throw;
    } catch (const std::exception& exception) {
      text = exception.what();
    } catch (...) {
    }
    SDM_ASSERT_FROM(function, condition, text);
  } catch (...) {
    // Reporting itself failed (out of memory): nothing more can be done here.
  }
}

void CheckQuantileLoggerArguments(const std::function<SDMEvent()>& factory, const std::string& eventValue) {
  constexpr const char* kConstructor = "zorvappsupport::analytics::LogQuantilesWithSDM::LogQuantilesWithSDM";
  if (!factory) SDM_ASSERT_FROM(kConstructor, "mSDMEventFactory", "");
  if (eventValue.empty()) SDM_ASSERT_FROM(kConstructor, "!mEventValue.empty()", "");
}

}  // namespace detail

zorvcore::UTF8String ConvertQuantilesToJSONString(const Quantiles& quantiles) {
  namespace json = zorvcore::serialization;
  std::any points = json::MakeJSONArray();
  std::any values = json::MakeJSONArray();
  for (const Quantile& quantile : quantiles.mQuantiles) {
    json::AppendToArray(points, static_cast<double>(quantile.mPoint));
    json::AppendToArray(values, quantile.mValue);
  }
  std::any object = json::MakeJSONObject();
  json::AddToObject(object, "average_value", quantiles.mAverageValue);
  json::AddToObject(object, "duration_secs", quantiles.mDurationSecs);
  json::AddToObject(object, "quantile_points", std::move(points));
  json::AddToObject(object, "quantile_values", std::move(values));
  json::AddToObject(object, "sample_buffer_length", quantiles.mSampleBufferLength);
  json::AddToObject(object, "total_samples", quantiles.mTotalSamples);
  return json::GetJSONUTF8String(object, false);
}

Quantiles ConvertJSONStringToQuantiles(const zorvcore::UTF8String& text) {
  namespace json = zorvcore::serialization;
  Quantiles result;
  try {
    const std::shared_ptr<std::any> root = json::JSONParse(zorvcore::UTF8StringView(text));
    if (!root) return result;
    if (!json::IsJSONObject(*root)) throw std::bad_any_cast();
    const std::vector<double> points = ReadNumberList(*root, "quantile_points");
    const std::vector<double> quantileValues = ReadNumberList(*root, "quantile_values");
    const std::size_t numQuantiles = points.size();
    if (numQuantiles != quantileValues.size()) {
      SDM_ASSERT_FROM(kConvertFunction, "numQuantiles == quantileValues.size()", "");
      return result;
    }
    result.mQuantiles.reserve(numQuantiles);
    for (std::size_t i = 0; i < numQuantiles; ++i) result.mQuantiles.push_back({ToFloat(points[i]), quantileValues[i]});
    ReadNumber(*root, "average_value", result.mAverageValue);
    ReadNumber(*root, "duration_secs", result.mDurationSecs);
    json::ExtractPropertyFromObject(*root, "sample_buffer_length", result.mSampleBufferLength);
    json::ExtractPropertyFromObject(*root, "total_samples", result.mTotalSamples);
  } catch (...) {
    zorvcore::logging::LogException(kConvertFunction, kConvertFunction);
  }
  return result;
}

void AddQuantilesToSDMEvent(const Quantiles& quantiles, SDMEvent& event) {
  event.AddSDMData("zorv", "distribution_sampler_quantiles_json", ConvertQuantilesToJSONString(quantiles));
  event.AddSDMData("content", "type", zorvcore::Std8ToUTF8String("quantiles"));
}

SDMEvent MakeQuantilesSDMEvent(const Quantiles& quantiles, const std::function<SDMEvent()>& factory,
                               const std::string& eventValue) {
  SDMEvent event = factory();  // an empty factory raises std::bad_function_call
  event.AddSDMData("event", "value", zorvcore::Std8ToUTF8String(eventValue));
  AddQuantilesToSDMEvent(quantiles, event);
  return event;
}

void LogQuantilesWithSDMEvent(const Quantiles& quantiles, const std::function<SDMEvent()>& factory,
                              const std::string& eventValue) {
  SDMUsageLogger::LogEvent(MakeQuantilesSDMEvent(quantiles, factory, eventValue));
}

}  // namespace zorvappsupport::analytics
