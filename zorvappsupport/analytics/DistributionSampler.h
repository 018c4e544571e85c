#pragma once
// Distribution samplers: lock-free, fixed-size buffers of measurements that are summarised as quantiles and
// handed to their owner's callback when the buffer fills or when they are flushed.
//
// Contract of DistributionSampler<T, N>:
// - AddSample may be called from any number of threads at once; it takes no lock and never allocates except
//   when it fills the buffer of a sampler with a callback. Large buffers are split into shards, each with its
//   own count on its own cache line; a thread claims slots of its own shard while it has room, then of the
//   others, so threads adding at once rarely touch the same line. A slot is claimed by a compare-and-swap
//   that never takes a shard's count past its size: every fill holds exactly N samples, the sample that takes
//   the last free slot gets kFilled, a full buffer refuses samples (kOverflowed) and none is written past its
//   end.
// - The callback runs (a) once per fill, on the pre-termination executor (inline on the adding thread when
//   that cannot take it), (b) on the thread calling Flush, (c) at app state 4 on the thread announcing it,
//   for self-flushing samplers, and (d) on the thread releasing the last owner of a self-flushing sampler that
//   holds samples. It never runs twice at once: Flush, Reset, GetQuantiles, the fill task and the destructor
//   first claim the buffer (adders then get kOverflowed), wait until every claimed slot is written, work on
//   that stable snapshot and reopen the buffer: empty (Flush, Reset) or as it was (GetQuantiles, a fill
//   callback that did not reset). A second claimer waits for the first. A fill whose samples were already
//   handed over by a flush or reset gets no fill callback.
// - Inside the callback the sampler may be summarised (GetQuantiles) and emptied (Reset, Flush): an emptying
//   there marks the snapshot to be dropped when the callback returns, leaving one empty sampler.
// - A callback that throws from an explicit Flush leaves the samples in place and the exception propagates;
//   where nobody can receive it (fill task, app state 4, destruction) it is reported as an assertion with its
//   text and swallowed.
// - Self-flushing samplers (kSelfFlushing) are listed process-wide while they live; the list holds weak
//   references only. The callback must not wait for a thread that is itself waiting to claim the sampler.

#include <zorvcore/Assert.h>
#include <zorvcore/Strings.h>
#include <zorvcore/Timer.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/analytics/SDMEvent.h"

namespace zorvappsupport::analytics {

// The allowed range of GetQuantiles' increment.
inline constexpr float kMinQuantilesIncrement = 0.01f;
inline constexpr float kMaxQuantilesIncrement = 0.25f;

enum class DistributionSamplerResult : std::uint32_t {
  kAdded = 0,       // stored; the buffer is not full
  kFilled = 1,      // stored in the last free slot; the buffer is now full
  kOverflowed = 2,  // not stored: the buffer was full or claimed by a flush
};

// Argument of Create: kSelfFlushing lists the sampler, flushes it at app state 4 and when its last owner lets
// go; any other value makes a sampler that is flushed only when asked.
enum DistributionSamplerMode : std::uint32_t {
  kFlushedWhenAsked = 0,
  kSelfFlushing = 1,
};

struct Quantile {
  float mPoint = 0.0f;  // position between 0 and 1
  double mValue = 0.0;  // the sample value there
};

struct Quantiles {
  std::vector<Quantile> mQuantiles;     // increasing positions from 0 to 1; empty without samples
  std::uint32_t mTotalSamples = 0;      // samples summarised
  std::uint32_t mSampleBufferLength = 0;  // the sampler's capacity
  double mAverageValue = 0.0;
  double mDurationSecs = 0.0;           // since the first sample; 0 while the sampler's timer is stopped
};

// The base of every sampler: the self-flushing flag and the flush contract. Owned through shared pointers.
class ZORVAPPSUPPORT_API DistributionSamplerFlushable
    : public std::enable_shared_from_this<DistributionSamplerFlushable> {
 public:
  // Hands the collected samples to the callback and leaves the sampler empty; with `onlyIfNotEmpty` an empty
  // sampler is left alone.
  virtual void Flush(bool onlyIfNotEmpty) = 0;

  // Copies the flag only: the copy has no owner and is not listed.
  DistributionSamplerFlushable(const DistributionSamplerFlushable& other);
  DistributionSamplerFlushable& operator=(const DistributionSamplerFlushable& other);

  bool IsSelfFlushing() const { return mSelfFlushing; }

 protected:
  explicit DistributionSamplerFlushable(bool selfFlushing);
  // Takes the object out of the process-wide list.
  virtual ~DistributionSamplerFlushable();

  // Lists the object when it is self-flushing; it must be owned by a shared pointer (else std::bad_weak_ptr).
  // Listing it again changes nothing.
  void AddToGlobalList();

  bool mSelfFlushing;
};

// Runs `inCallback` once: on a new pre-termination executor when it takes the task, else before returning.
// An empty callback is reported ("inCallback") and nothing runs.
ZORVAPPSUPPORT_API void QueueFilledCallback(const std::function<void()>& inCallback);

// Leaves the trail entry of a quantile computation that took `inTimeMs` (more than 10 ms).
ZORVAPPSUPPORT_API void LogExcessiveQuantileComputationTime(double inTimeMs, unsigned int inSampleCount);

namespace detail {
// Reports the exception being handled, raised by a sampler's callback where no caller can receive it, as an
// assertion of `function` carrying its text. Never raises.
ZORVAPPSUPPORT_API void ReportSamplerCallbackException(const char* function) noexcept;
// The same for any callback, reported under `condition`.
ZORVAPPSUPPORT_API void ReportCallbackException(const char* function, const char* condition) noexcept;

template <typename T>
constexpr const char* SampleTypeName() {
  if constexpr (std::same_as<T, unsigned char>) return "unsigned char";
  else if constexpr (std::same_as<T, signed char>) return "signed char";
  else if constexpr (std::same_as<T, char>) return "char";
  else if constexpr (std::same_as<T, unsigned short>) return "unsigned short";
  else if constexpr (std::same_as<T, short>) return "short";
  else if constexpr (std::same_as<T, unsigned int>) return "unsigned int";
  else if constexpr (std::same_as<T, int>) return "int";
  else if constexpr (std::same_as<T, unsigned long>) return "unsigned long";
  else if constexpr (std::same_as<T, long>) return "long";
  else if constexpr (std::same_as<T, unsigned long long>) return "unsigned long long";
  else if constexpr (std::same_as<T, long long>) return "long long";
  else if constexpr (std::same_as<T, float>) return "float";
  else if constexpr (std::same_as<T, double>) return "double";
  else if constexpr (std::same_as<T, long double>) return "long double";
  else if constexpr (std::same_as<T, bool>) return "bool";
  else return "arithmetic";
}

// Where the calling thread adds: the shard it took in one fill of one sampler, and where it starts looking for
// room when every shard of a fill has been taken (scattered by the thread's number, from 1).
struct SamplerThread {
  std::uint32_t number = 0;
  std::uint32_t spill = 0;
  const void* sampler = nullptr;
  std::uint64_t generation = 0;
  std::uint32_t shard = 0;
};
ZORVAPPSUPPORT_API std::uint32_t NextSamplerThreadNumber() noexcept;
inline thread_local SamplerThread tSamplerThread;
inline SamplerThread& CurrentSamplerThread() {
  SamplerThread& thread = tSamplerThread;
  if (thread.number == 0) {
    thread.number = NextSamplerThreadNumber();
    thread.spill = (thread.number * 2654435761u) >> 16;
  }
  return thread;
}

// Waits a little longer each time: a short spin, a few yields, then short sleeps.
inline void Backoff(unsigned attempt) {
  if (attempt < 64) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  } else if (attempt < 128) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}
}  // namespace detail

template <typename T, std::uint32_t N>
class DistributionSampler final : public DistributionSamplerFlushable {
  static_assert(std::is_arithmetic_v<T>, "samples are numbers");
  static_assert(N > 0 && N < (1u << 31), "capacity between 1 and 2^31 - 1");

  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  using Callback = std::function<void(DistributionSampler&)>;

  // Use Create.
  DistributionSampler(Passkey, const Callback& callback, bool selfFlushing)
      : DistributionSamplerFlushable(selfFlushing), mCallback(callback) {}

  // A self-flushing sampler that holds samples calls its callback here, on the releasing thread.
  ~DistributionSampler() override {
    if (!mSelfFlushing || Empty()) return;
    ScClaim claim(*this, std::nullopt);
    claim.EmptyOnRelease();
    try {
      if (mCallback) mCallback(*this);
    } catch (...) {
      detail::ReportSamplerCallbackException("zorvappsupport::analytics::DistributionSampler::~DistributionSampler");
    }
  }

  static std::shared_ptr<DistributionSampler> Create(const Callback& callback, DistributionSamplerMode mode) {
    auto sampler = std::make_shared<DistributionSampler>(Passkey(), callback, mode == kSelfFlushing);
    sampler->AddToGlobalList();
    return sampler;
  }

  DistributionSamplerResult AddSample(T sample) {
    // While a claim is under way, a glance at one line refuses the sample; the shard's own claimed flag is
    // what makes sure of it.
    if (mGate.claiming.load(std::memory_order_relaxed)) return DistributionSamplerResult::kOverflowed;
    detail::SamplerThread& thread = detail::CurrentSamplerThread();
    DistributionSamplerResult result = DistributionSamplerResult::kOverflowed;
    // The shard this thread took in this fill, while it has room (a sampler made later at the same address
    // may have fewer shards). A sample stored or refused ends the call; `result` stays kOverflowed unless
    // it is stored.
    if (thread.sampler == this && thread.shard < kShards) {
      const ShardAnswer answer = TryShard(thread.shard, sample, result, &thread.generation);
      if (answer == kStored || answer == kRefused) return result;
    }
    if (IsFull()) return DistributionSamplerResult::kOverflowed;
    // A shard that no thread has taken in this fill, else the first with room from a scattered one.
    std::uint32_t next = mFill.nextShard.load(std::memory_order_relaxed);
    if (next < kShards) next = mFill.nextShard.fetch_add(1, std::memory_order_relaxed);
    const std::uint32_t first = next < kShards ? next : thread.spill % kShards;
    for (std::uint32_t i = 0; i < kShards; ++i) {
      const std::uint32_t shard = (first + i) % kShards;
      std::uint64_t generation = 0;
      const ShardAnswer answer = TryShard(shard, sample, result, nullptr, &generation);
      if (answer == kStored) {
        thread.sampler = this;
        thread.shard = shard;
        thread.generation = generation;
      }
      if (answer == kStored || answer == kRefused) return result;
    }
    return DistributionSamplerResult::kOverflowed;
  }

  void Flush(bool onlyIfNotEmpty) override {
    if (onlyIfNotEmpty && Empty()) return;
    ScClaim claim(*this, std::nullopt);
    if (claim.Nested()) {
      claim.EmptyOnRelease();
      return;
    }
    if (onlyIfNotEmpty && claim.Count() == 0) return;
    if (mCallback) mCallback(*this);  // a throw leaves the samples in place
    claim.EmptyOnRelease();
  }

  // Empties the sampler without calling the callback; returns the number of samples it held.
  std::uint32_t Reset() {
    ScClaim claim(*this, std::nullopt);
    claim.EmptyOnRelease();
    return claim.Count();
  }

  bool Empty() const {
    for (const Shard& shard : mShards) {
      if (CountOf(shard.state.load(std::memory_order_acquire)) != 0) return false;
    }
    return true;
  }

  // Sorts the held samples in place and summarises them: points at 0, i × increment and 1, interpolated
  // between the closest ranks at whole-percent positions. An increment outside [kMinQuantilesIncrement,
  // kMaxQuantilesIncrement] is reported; below it the minimum is used, and one that is not a positive
  // number gives a summary without points.
  Quantiles GetQuantiles(float inIncrement) {
    ScClaim claim(*this, std::nullopt);
    return Summarise(inIncrement, claim.Count());
  }

 private:
  // The slots are split into shards of at least 64, up to 16 of them, each with its own count on its own cache
  // line. A thread takes a shard that no other thread has taken in the fill and keeps to it until it is full;
  // threads meet on a shard only at the end of a fill, when every shard has been taken. One shard for N below
  // 128: a single count, as the buffer is too small to be worth splitting.
  static constexpr std::uint32_t kShards = std::clamp<std::uint32_t>(N / 64, 1, 16);
  static constexpr std::uint64_t kCountMask = 0xFFFFFFFFull;
  static constexpr std::uint64_t kClaimedBit = 1ull << 32;
  static constexpr int kGenerationShift = 33;

  static std::uint32_t CountOf(std::uint64_t state) { return static_cast<std::uint32_t>(state & kCountMask); }
  static std::uint64_t GenerationOf(std::uint64_t state) { return state >> kGenerationShift; }
  // Shard k holds the slots [FirstSlot(k), FirstSlot(k + 1)).
  static constexpr std::uint32_t FirstSlot(std::uint32_t shard) {
    return static_cast<std::uint32_t>(std::uint64_t{shard} * N / kShards);
  }
  static constexpr std::uint32_t CapacityOf(std::uint32_t shard) { return FirstSlot(shard + 1) - FirstSlot(shard); }

  struct alignas(64) Shard {
    // Claimed slots of the shard (low 32 bits), the claimed flag (bit 32) and the fill's generation (above);
    // every shard carries the same flag and generation.
    std::atomic<std::uint64_t> state{0};
    std::atomic<std::uint32_t> published{0};  // its slots written in this fill
  };

  // What the adders of one fill share, each written about once per shard per fill.
  struct alignas(64) FillState {
    std::atomic<std::uint32_t> fullShards{0};
    std::atomic<std::uint32_t> nextShard{0};  // the next shard to take in this fill, counting on past the last
  };
  struct alignas(64) TimerState {
    std::atomic<bool> started{false};
  };
  // Read by every adder, written twice per claim.
  struct alignas(64) Gate {
    std::atomic<bool> claiming{false};
  };

  enum ShardAnswer { kStored, kShardFull, kOtherFill, kRefused };

  // Stores `sample` in the next slot of shard `index` unless the buffer is claimed, the shard is full, or it
  // is not in the fill `expected` names (when given); sets `result` and `generation` (when given) when it
  // stores it.
  ShardAnswer TryShard(std::uint32_t index, T sample, DistributionSamplerResult& result,
                       const std::uint64_t* expected, std::uint64_t* generation = nullptr) {
    Shard& shard = mShards[index];
    std::uint64_t state = shard.state.load(std::memory_order_relaxed);
    do {
      if ((state & kClaimedBit) != 0) return kRefused;
      if (expected != nullptr && GenerationOf(state) != *expected) return kOtherFill;
      if (CountOf(state) >= CapacityOf(index)) return kShardFull;
    } while (!shard.state.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                                std::memory_order_relaxed));
    if (generation != nullptr) *generation = GenerationOf(state);
    const std::uint32_t n = CountOf(state) + 1;
    // The fill's first sample is the first of some shard.
    if (n == 1 && !mTimerState.started.load(std::memory_order_relaxed) &&
        !mTimerState.started.exchange(true, std::memory_order_relaxed)) {
      mTimer.Start();
    }
    mSamples[FirstSlot(index) + n - 1] = sample;
    // The fill is counted before the slot is published, so that a claimer that waited for it sees it.
    const bool filled = n == CapacityOf(index) &&
                        mFill.fullShards.fetch_add(1, std::memory_order_acq_rel) + 1 == kShards;
    shard.published.fetch_add(1, std::memory_order_release);
    result = filled ? DistributionSamplerResult::kFilled : DistributionSamplerResult::kAdded;
    if (filled && mCallback) QueueFillCallback(GenerationOf(state));
    return kStored;
  }

  // Holds the buffer for its scope: adders are refused, every claimed slot is written, and the samples lie
  // in the first Count() slots. Made on a thread that already holds it (inside the callback), it is nested:
  // it waits for nothing and an emptying is left to the outer claim.
  class ScClaim {
   public:
    // With `fillGeneration`, claims only the full buffer of that fill; Claimed() tells whether it did.
    ScClaim(DistributionSampler& sampler, std::optional<std::uint64_t> fillGeneration) : mSampler(sampler) {
      const std::thread::id me = std::this_thread::get_id();
      for (unsigned attempt = 0;; ++attempt) {
        std::thread::id owner = sampler.mClaimOwner.load(std::memory_order_acquire);
        if (owner == me) {
          mNested = true;
          mCount = sampler.mClaimedCount;
          return;
        }
        if (owner == std::thread::id() &&
            sampler.mClaimOwner.compare_exchange_weak(owner, me, std::memory_order_acquire)) {
          break;
        }
        detail::Backoff(attempt);
      }
      // The claimers' turn is ours; the adders are stopped shard by shard.
      sampler.mGate.claiming.store(true, std::memory_order_relaxed);
      const std::uint64_t first = sampler.mShards[0].state.load(std::memory_order_acquire);
      mGeneration = GenerationOf(first);
      if (fillGeneration && (mGeneration != *fillGeneration || !sampler.IsFull())) {
        sampler.mGate.claiming.store(false, std::memory_order_relaxed);
        sampler.mClaimOwner.store(std::thread::id(), std::memory_order_release);
        return;
      }
      for (std::uint32_t k = 0; k < kShards; ++k) {
        // A full shard stays full until a claimer reopens it: only one with room needs its adders stopped.
        const std::uint64_t state = sampler.mShards[k].state.load(std::memory_order_acquire);
        mCounts[k] = CountOf(state) >= CapacityOf(k)
                         ? CountOf(state)
                         : CountOf(sampler.mShards[k].state.fetch_or(kClaimedBit, std::memory_order_acquire));
      }
      for (std::uint32_t k = 0; k < kShards; ++k) {
        for (unsigned attempt = 0; sampler.mShards[k].published.load(std::memory_order_acquire) < mCounts[k];
             ++attempt) {
          detail::Backoff(attempt);
        }
      }
      mCount = sampler.Compact(mCounts);
      sampler.mClaimedCount = mCount;
      mClaimed = true;
    }

    ~ScClaim() {
      if (mNested) {
        if (mEmpty) mSampler.mEmptyRequested = true;
        return;
      }
      if (!mClaimed) return;
      if (mEmpty || mSampler.mEmptyRequested) {
        mSampler.mEmptyRequested = false;
        mSampler.mTimer.Reset();
        mSampler.mTimerState.started.store(false, std::memory_order_relaxed);
        mSampler.Reopen(mGeneration + 1, 0);
      } else {
        mSampler.Reopen(mGeneration, mCount);
      }
      mSampler.mGate.claiming.store(false, std::memory_order_relaxed);
      mSampler.mClaimOwner.store(std::thread::id(), std::memory_order_release);
    }

    ScClaim(const ScClaim&) = delete;
    ScClaim& operator=(const ScClaim&) = delete;

    bool Claimed() const { return mClaimed; }
    bool Nested() const { return mNested; }
    std::uint32_t Count() const { return mCount; }
    void EmptyOnRelease() { mEmpty = true; }

   private:
    DistributionSampler& mSampler;
    std::array<std::uint32_t, kShards> mCounts{};
    std::uint64_t mGeneration = 0;
    std::uint32_t mCount = 0;
    bool mClaimed = false;
    bool mNested = false;
    bool mEmpty = false;
  };

  bool IsFull() const { return mFill.fullShards.load(std::memory_order_acquire) == kShards; }

  // Under a claim: moves the samples of the shards, given their `counts`, to the first slots in shard order,
  // and returns how many there are.
  std::uint32_t Compact(const std::array<std::uint32_t, kShards>& counts) {
    std::uint32_t end = 0;
    for (std::uint32_t k = 0; k < kShards; ++k) {
      const std::uint32_t first = FirstSlot(k);
      if (first != end) {
        std::copy(mSamples.begin() + first, mSamples.begin() + first + counts[k], mSamples.begin() + end);
      }
      end += counts[k];
    }
    return end;
  }

  // Under a claim: gives the buffer back to the adders at `generation` with `count` samples in its first
  // slots, filling the shards in order.
  void Reopen(std::uint64_t generation, std::uint32_t count) {
    std::uint32_t full = 0;
    for (std::uint32_t k = 0; k < kShards; ++k) {
      full += count >= FirstSlot(k + 1) ? 1 : 0;
      mShards[k].published.store(HeldBy(k, count), std::memory_order_relaxed);
    }
    mFill.fullShards.store(full, std::memory_order_relaxed);
    mFill.nextShard.store(full, std::memory_order_relaxed);
    for (std::uint32_t k = 0; k < kShards; ++k) {
      mShards[k].state.store((generation << kGenerationShift) | HeldBy(k, count), std::memory_order_release);
    }
  }

  // How many of `count` samples in the first slots lie in `shard`.
  static std::uint32_t HeldBy(std::uint32_t shard, std::uint32_t count) {
    return count <= FirstSlot(shard) ? 0 : std::min(count - FirstSlot(shard), CapacityOf(shard));
  }

  void QueueFillCallback(std::uint64_t generation) {
    auto self = std::static_pointer_cast<DistributionSampler>(shared_from_this());
    QueueFilledCallback([self = std::move(self), generation] { self->RunFillCallback(generation); });
  }

  void RunFillCallback(std::uint64_t generation) {
    ScClaim claim(*this, generation);
    if (!claim.Claimed()) return;  // already handed over by a flush or reset
    try {
      mCallback(*this);
    } catch (...) {
      detail::ReportSamplerCallbackException("zorvappsupport::analytics::DistributionSampler::FillCallback");
    }
  }

  static bool SampleLess(T a, T b) {
    if constexpr (std::is_floating_point_v<T>) {
      // NaN after every number: a strict weak order even for NaN.
      return a < b || (!std::isnan(a) && std::isnan(b));
    } else {
      return a < b;
    }
  }

  static const char* QuantilesFunctionName() {
    static const std::string sName = std::string("zorvappsupport::analytics::DistributionSampler<") +
                                     detail::SampleTypeName<T>() + "," + std::to_string(N) + ">::GetQuantiles";
    return sName.c_str();
  }

  Quantiles Summarise(float inIncrement, std::uint32_t count) {
    zorvcore::utility::Timer computation = zorvcore::utility::Timer::StartNew();
    if (!(inIncrement >= kMinQuantilesIncrement && inIncrement <= kMaxQuantilesIncrement)) {
      zorvcore::debug::DoSimpleAssert(ZORV_SOURCE_UNIT, __LINE__, QuantilesFunctionName(),
                                      "inIncrement >= kMinQuantilesIncrement && inIncrement <= kMaxQuantilesIncrement",
                                      std::string_view());
    }
    Quantiles result;
    result.mSampleBufferLength = N;
    if (!mTimer.IsStopped()) result.mDurationSecs = mTimer.LapSeconds();
    const std::uint32_t k = std::min(count, N);
    if (k > 0) {
      result.mTotalSamples = k;
      std::sort(mSamples.begin(), mSamples.begin() + k, &SampleLess);
      double sum = 0.0;
      for (std::uint32_t i = 0; i < k; ++i) sum += static_cast<double>(mSamples[i]);
      result.mAverageValue = sum / k;
      if (inIncrement > 0.0f && std::isfinite(inIncrement)) {
        AppendPoints(result, std::max(inIncrement, kMinQuantilesIncrement), k);
      }
    }
    computation.Stop();
    const double milliseconds = computation.LapMilliSeconds();
    if (milliseconds > 10.0) LogExcessiveQuantileComputationTime(milliseconds, k);
    return result;
  }

  // `increment` is a positive finite float of at least kMinQuantilesIncrement.
  void AppendPoints(Quantiles& result, float increment, std::uint32_t k) const {
    const auto m = static_cast<std::uint64_t>(1.0f / increment);
    result.mQuantiles.reserve(m + 1);
    result.mQuantiles.push_back({0.0f, static_cast<double>(mSamples[0])});
    if (m > 1) {
      // m > 1 means increment < 0.5, so the whole percent s is at most 50.
      const auto s = static_cast<std::uint64_t>(increment * 100.0f);
      const std::uint64_t step = s * (k - 1);
      for (std::uint64_t i = 1; i < m; ++i) {
        const std::uint64_t p = i * step;
        const std::uint64_t idx = p / 100;
        const std::uint64_t rem = p - 100 * idx;
        double value = static_cast<double>(mSamples[idx]);
        if (rem != 0 && idx + 1 < k) {
          const double next = static_cast<double>(mSamples[idx + 1]);
          if (next != value) value = (static_cast<double>(rem) * (next - value)) / 100.0 + value;
        }
        result.mQuantiles.push_back({static_cast<float>(i) * increment, value});
      }
    }
    result.mQuantiles.push_back({1.0f, static_cast<double>(mSamples[k - 1])});
  }

  const Callback mCallback;
  zorvcore::utility::Timer mTimer;  // written only by the adder that starts it and by a claimer
  std::array<Shard, kShards> mShards;
  Gate mGate;
  FillState mFill;
  TimerState mTimerState;
  std::atomic<std::thread::id> mClaimOwner{};  // the thread that holds the claim, one at a time
  std::uint32_t mClaimedCount = 0;  // the samples under the claim, for claims nested in it
  bool mEmptyRequested = false;  // set by an emptying nested in the claim; read by the claim's owner
  std::array<T, N> mSamples{};
};

// Writes a summary as one JSON object: "average_value", "duration_secs", "quantile_points",
// "quantile_values", "sample_buffer_length", "total_samples". Non-finite numbers are written as null.
ZORVAPPSUPPORT_API zorvcore::UTF8String ConvertQuantilesToJSONString(const Quantiles& quantiles);
// Reads what ConvertQuantilesToJSONString writes (null reads as NaN). Never raises: text that is not JSON
// gives a default record; a missing member is reported and reads as empty or 0; arrays of unequal length
// are reported and give a default record; a value of the wrong kind is logged (LogException) and the
// members read before it are kept.
ZORVAPPSUPPORT_API Quantiles ConvertJSONStringToQuantiles(const zorvcore::UTF8String& text);
// Adds "zorv.distribution_sampler_quantiles_json" and "content.type" = "quantiles".
ZORVAPPSUPPORT_API void AddQuantilesToSDMEvent(const Quantiles& quantiles, SDMEvent& event);
// The event `factory` makes, with "event.value" = `eventValue` and the summary. An empty factory raises
// std::bad_function_call; whatever the factory or the adders raise propagates.
ZORVAPPSUPPORT_API SDMEvent MakeQuantilesSDMEvent(const Quantiles& quantiles,
                                                  const std::function<SDMEvent()>& factory,
                                                  const std::string& eventValue);
// Logs MakeQuantilesSDMEvent's event through SDMUsageLogger::LogEvent; raises as MakeQuantilesSDMEvent.
ZORVAPPSUPPORT_API void LogQuantilesWithSDMEvent(const Quantiles& quantiles, const std::function<SDMEvent()>& factory,
                                                 const std::string& eventValue);

namespace detail {
// The constructor checks of LogQuantilesWithSDM.
ZORVAPPSUPPORT_API void CheckQuantileLoggerArguments(const std::function<SDMEvent()>& factory,
                                                     const std::string& eventValue);
}  // namespace detail

// The ready-made sampler callback: each call summarises the sampler at `mIncrement`, logs one event made by
// the factory (LogQuantilesWithSDMEvent) and, with `mEmptyAfterLog`, empties the sampler. Keeps no state
// between calls. A failure while logging leaves the sampler as it was and propagates to the caller of the
// callback (see the sampler's contract for where that is reported instead).
template <typename Sampler>
struct LogQuantilesWithSDM {
  LogQuantilesWithSDM(const std::function<SDMEvent()>& factory, const std::string& eventValue, float increment,
                      bool emptyAfterLog)
      : mSDMEventFactory(factory), mEventValue(eventValue), mIncrement(increment), mEmptyAfterLog(emptyAfterLog) {
    detail::CheckQuantileLoggerArguments(mSDMEventFactory, mEventValue);
  }

  void operator()(Sampler& sampler) const {
    const Quantiles quantiles = sampler.GetQuantiles(mIncrement);
    LogQuantilesWithSDMEvent(quantiles, mSDMEventFactory, mEventValue);
    if (mEmptyAfterLog) sampler.Reset();
  }

  std::function<SDMEvent()> mSDMEventFactory;
  std::string mEventValue;
  float mIncrement;
  bool mEmptyAfterLog;
};

}  // namespace zorvappsupport::analytics
