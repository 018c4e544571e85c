#pragma once
// ContextualDistributionSampler<S>: one distribution sampler per distribution context, keyed by the context's
// hash. Each sampler's callback holds its own copies of the hashed context and of the caller's callback, so it
// stays valid after the contextual sampler is gone, and receives (that context, the sampler).
//
// Contract:
// - GetSamplerForContext and AddSample take no lock and write the hash cache of the context they are given:
//   calls on one contextual sampler come from one thread at a time. The samplers handed out are lock-free.
// - Contexts are told apart by hash only: contexts whose hashes coincide share one sampler. A changed context
//   has a new hash and gets a new sampler; the map only grows.
// - In mode kSelfFlushing the destructor flushes every sampler that holds samples on the destroying thread; a
//   callback that throws there is reported as an assertion with its text and the other samplers are still
//   flushed. Nothing leaves the destructor. No thread may add to these samplers while it runs.
//
// LogContextualQuantilesWithSDM<C> is the ready-made callback: it logs the quantiles of the sampler in an event
// made by the factory, then holding the context's fields, the event value and the quantiles, and empties the
// sampler when asked. An exception while the event is built leaves the sampler as it was and propagates.

#include <zorvcore/Guid.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "zorvappsupport/analytics/DistributionContext.h"
#include "zorvappsupport/analytics/DistributionContextVisitors.h"
#include "zorvappsupport/analytics/DistributionSampler.h"
#include "zorvappsupport/analytics/SDMEvent.h"

namespace zorvappsupport::analytics {

template <typename S>
struct SampleOf;
template <typename T, std::uint32_t N>
struct SampleOf<DistributionSampler<T, N>> {
  using Type = T;
};

template <typename S>
class ContextualDistributionSampler {
 public:
  using Sampler = S;
  using ContextCallback = std::function<void(const DistributionContext&, S&)>;

  ContextualDistributionSampler(const ContextCallback& callback, DistributionSamplerMode mode)
      : mContextCallback(callback), mMode(mode) {}

  ContextualDistributionSampler(const ContextualDistributionSampler&) = delete;
  ContextualDistributionSampler& operator=(const ContextualDistributionSampler&) = delete;

  virtual ~ContextualDistributionSampler() {
    if (mMode != kSelfFlushing) return;
    for (auto& [hash, sampler] : mSamplersByContext) {
      try {
        sampler->Flush(true);
      } catch (...) {
        detail::ReportSamplerCallbackException(
            "zorvappsupport::analytics::ContextualDistributionSampler::~ContextualDistributionSampler");
      }
    }
  }

  // The sampler of the context's hash (computed and cached in `context`), created on first use. Never empty.
  std::shared_ptr<S> GetSamplerForContext(DistributionContext& context) {
    const zorvcore::Guid& hash = context.Hash();
    if (const auto found = mSamplersByContext.find(hash); found != mSamplersByContext.end()) return found->second;
    typename S::Callback callback;
    if (mContextCallback) {
      callback = [heldContext = DistributionContext(context), heldCallback = mContextCallback](S& sampler) {
        heldCallback(heldContext, sampler);
      };
    }
    auto sampler = S::Create(callback, mMode);
    mSamplersByContext.emplace(hash, sampler);
    return sampler;
  }

  DistributionSamplerResult AddSample(DistributionContext& context, typename SampleOf<S>::Type value) {
    return GetSamplerForContext(context)->AddSample(value);
  }

 private:
  std::unordered_map<zorvcore::Guid, std::shared_ptr<S>> mSamplersByContext;
  ContextCallback mContextCallback;
  DistributionSamplerMode mMode;
};

template <typename C>
struct LogContextualQuantilesWithSDM {
  LogContextualQuantilesWithSDM(const std::function<SDMEvent()>& factory, const std::string& eventValue,
                                float increment, bool emptyAfterLog)
      : mSDMEventFactory(factory), mEventValue(eventValue), mIncrement(increment), mEmptyAfterLog(emptyAfterLog) {
    detail::CheckQuantileLoggerArguments(mSDMEventFactory, mEventValue);
  }

  void operator()(const DistributionContext& context, typename C::Sampler& sampler) const { Log(context, sampler); }

  std::function<SDMEvent()> mSDMEventFactory;
  std::string mEventValue;
  float mIncrement;
  bool mEmptyAfterLog;

 private:
  void Log(const DistributionContext& context, typename C::Sampler& sampler) const {
    const Quantiles quantiles = sampler.GetQuantiles(mIncrement);
    const std::function<SDMEvent()> factory = [this, &context] {
      SDMEvent event = mSDMEventFactory();
      AddDistributionContextToSDMEvent(context, event);
      return event;
    };
    LogQuantilesWithSDMEvent(quantiles, factory, mEventValue);
    if (mEmptyAfterLog) sampler.Reset();
  }
};

}  // namespace zorvappsupport::analytics
