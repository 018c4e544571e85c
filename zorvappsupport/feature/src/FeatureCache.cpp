/*
 * Stores feature records (id, payload, state) and an expiry time in the user's registry, under one
 * live key and one deferred-write key for a source. ReadCachedValues loads a key into memory, and
 * WriteCachedValues saves the records back after marking the stored ones stale.
 * ReplaceDeferredWrite fills the deferred key and PromoteDeferredWrite later moves its content to
 * the live key; both hold the same mutex. ApplyCachedOverrides turns the loaded records into
 * feature flag overrides and clears out stale ones.
 */
#include "zorvappsupport/feature/FeatureCache.h"

#include <zorvcore/Assert.h>
#include <zorvcore/Clock.h>
#include <zorvcore/Errors.h>
#include <zorvcore/NumericCast.h>
#include <zorvcore/RegistryKey.h>

#include <limits>
#include <mutex>

#include "zorvappsupport/feature/BetaFeature.h"

namespace zorvappsupport::feature {
namespace {

using zorvcore::RegistryKey;
using zorvcore::Result;
using zorvcore::ResultSucceededWithFaultInjection;
using zorvcore::UTF8String;
using zorvcore::UTF8StringView;

constexpr auto kRoot = zorvcore::RegistryRootKey::kUser;
constexpr zorvcore::UTF8Char kSeparator = '\\';

const UTF8String kExpiryValue = zorvcore::Std8ToUTF8String("Expiry");
const UTF8String kPayloadValue = zorvcore::Std8ToUTF8String("Payload");
const UTF8String kStateValue = zorvcore::Std8ToUTF8String("State");

// Orders the replacement of a deferred-write key and its promotion.
std::mutex& DeferredWriteMutex() {
  // Built on first use, which C++ makes thread-safe. It orders threads of this process only, not
  // other processes that use the same keys.
  static std::mutex sMutex;
  return sMutex;
}

std::uint64_t NowInSeconds() {
  return zorvcore::NumericCast<std::uint64_t>(zorvcore::utility::GetSystemTimeTicks() /
                                              zorvcore::utility::kSystemTicksPerSecond);
}

UTF8String RecordKeyPath(const UTF8String& cacheKeyPath, const UTF8String& id) {
  // Expects a cache key path that already ends in a separator, as GetCacheKeyPath gives it:
  // "...\FeatureCache_X\" and "A" become "...\FeatureCache_X\A\".
  return cacheKeyPath + id + kSeparator;
}

// Judges a read once: true on success. A failure clears `complete` unless the key or value is simply not there.
bool ReadSucceeded(Result result, bool& complete) {
  if (ResultSucceededWithFaultInjection(result)) return true;
  if (result != zorvcore::kResultRegistryNotFound) complete = false;
  return false;
}

// Writes `text` if it is not null and ignores `number`; otherwise writes `number`.
// StoreCachedValues calls this twice with the same record path, so Create has to accept a key that
// already exists.
bool WriteValue(const UTF8String& keyPath, const UTF8String& name, const UTF8String* text, std::uint64_t number) {
  RegistryKey key;
  if (!ResultSucceededWithFaultInjection(key.Create(kRoot, keyPath))) return false;
  const Result result = text ? key.SetStringValue(name, *text) : key.SetUInt64Value(name, number);
  return ResultSucceededWithFaultInjection(result);
}

// True means that the key is gone afterwards, whether it was deleted now or was not there, which
// includes a missing application key. Any other failure gives false.
bool DeleteCacheKeyReporting(const UTF8String& source, std::uint32_t deferredWrite) {
  RegistryKey application;
  const Result opened = application.Open(kRoot, RegistryKey::GetApplicationKey());
  if (!ResultSucceededWithFaultInjection(opened)) return opened == zorvcore::kResultRegistryNotFound;
  const Result deleted = application.DeleteSubKey(GetCacheKeyName(source, deferredWrite));
  return ResultSucceededWithFaultInjection(deleted) || deleted == zorvcore::kResultRegistryNotFound;
}

}  // namespace

UTF8String GetCacheKeyName(const UTF8String& source, std::uint32_t deferredWrite) {
  UTF8String name = zorvcore::Std8ToUTF8String("FeatureCache_") + source;
  // Only the value 1 selects the deferred key; any other number names the live one. Source "Abc"
  // gives "FeatureCache_Abc" or "FeatureCache_Abc_DeferredWrite".
  if (deferredWrite == 1) name += zorvcore::Std8ToUTF8String("_DeferredWrite");
  return name;
}

UTF8String GetCacheKeyPath(const UTF8String& source, std::uint32_t deferredWrite) {
  UTF8String path = RegistryKey::GetApplicationKey();
  // Adds the separator only where it is missing, so the path gets no doubled one, and an empty
  // application key gets no leading one.
  if (!path.empty() && path.back() != kSeparator) path += kSeparator;
  return path + GetCacheKeyName(source, deferredWrite) + kSeparator;
}

// An id serves as the name of a single subkey. One with a separator inside would name a nested
// key, which enumerating the direct subkeys would not give back under that id.
bool IsStorableFeatureID(UTF8StringView id) { return !id.empty() && id.find(kSeparator) == UTF8StringView::npos; }

FeatureCache::FeatureCache(UTF8String source, std::uint32_t deferredWrite)
    : mSource(std::move(source)), mDeferredWrite(deferredWrite) {}

// True means that nothing present failed to read, so a missing key gives true with no records. On
// false, the records that could be read are still in mFeatures. A missing expiry leaves 0, which
// IsExpired counts as expired. Call it on an object without records, as the assertion demands.
bool FeatureCache::ReadCachedValues() {
  ZORV_ASSERT_MSG(mFeatures.empty(), "Called with non-empty mFeatures");
  mExpiryTime = 0;
  mFeatures.clear();
  bool complete = true;
  const UTF8String path = GetCacheKeyPath(mSource, mDeferredWrite);
  // The key, its expiry and every record from one committed state, whoever writes the key meanwhile.
  const zorvcore::ScRegistryReadTransaction snapshot;
  RegistryKey cacheKey;
  if (!ReadSucceeded(cacheKey.Open(kRoot, path), complete)) return complete;
  std::uint64_t expiry = 0;
  if (ReadSucceeded(cacheKey.GetUInt64Value(kExpiryValue, expiry), complete)) mExpiryTime = expiry;
  const Result enumerated = cacheKey.EnumerateSubKeys([&](RegistryKey& subKey) {
    const UTF8String keyPath = subKey.GetParentKeyPath();
    // The id is the text after the last separator, so a path ending in "\Foo" gives "Foo"; a path
    // without a separator is taken whole.
    const std::size_t slash = keyPath.rfind(kSeparator);
    UTF8String id = slash == UTF8String::npos ? keyPath : keyPath.substr(slash + 1);
    UTF8String payload;
    std::uint64_t state = 0;
    // A record lacking its payload or state is left out without making the read incomplete; any
    // other failure leaves it out and clears `complete`.
    if (!ReadSucceeded(subKey.GetStringValue(kPayloadValue, payload), complete) ||
        !ReadSucceeded(subKey.GetUInt64Value(kStateValue, state), complete)) {
      return true;
    }
    mFeatures.push_back({std::move(id), std::move(payload), static_cast<FeatureState>(state & 0xFFFFFFFFu)});
    return true;
  });
  ReadSucceeded(enumerated, complete);
  return complete;
}

void FeatureCache::WriteCachedValues() {
  // Must come before the store. With A and B in the registry and only A in this cache, both are
  // marked kNone, then A gets its own state back and B stays stale for ApplyCachedOverrides to
  // remove. In the reverse order A would end up stale too.
  MarkCachedFeaturesStale(mSource, mDeferredWrite);
  StoreCachedValues();
}

bool FeatureCache::StoreCachedValues() {
  const UTF8String path = GetCacheKeyPath(mSource, mDeferredWrite);
  bool complete = WriteValue(path, kExpiryValue, nullptr, mExpiryTime);
  for (const CachedFeature& feature : mFeatures) {
    if (!IsStorableFeatureID(feature.mID)) {
      complete = false;
      continue;
    }
    const UTF8String recordPath = RecordKeyPath(path, feature.mID);
    // The write stands left of "&&" so that it still runs after an earlier failure: as much as
    // possible is stored, and one failure is enough for the answer false.
    complete = WriteValue(recordPath, kPayloadValue, &feature.mPayload, 0) && complete;
    complete = WriteValue(recordPath, kStateValue, nullptr, feature.mState) && complete;
  }
  return complete;
}

// The second named by the expiry still counts as valid; expiry begins one second later.
bool FeatureCache::IsExpired() const { return mExpiryTime < NowInSeconds(); }

void FeatureCache::SetExpiry(std::uint64_t ttl) {
  const std::uint64_t now = NowInSeconds();
  // Saturates instead of wrapping: with now = 1000, a ttl above the maximum minus 1000 gives the
  // maximum, not a small time in the past.
  mExpiryTime = ttl > std::numeric_limits<std::uint64_t>::max() - now ? std::numeric_limits<std::uint64_t>::max()
                                                                      : now + ttl;
}

void FeatureCache::SetSignedExpiry(std::int64_t ttl) {
  if (ttl >= 0) {
    SetExpiry(static_cast<std::uint64_t>(ttl));
    return;
  }
  const std::uint64_t now = NowInSeconds();
  // For ttl = -5 this is -(-4) + 1 = 5. For the smallest 64-bit value, negating ttl directly would
  // overflow, while this gives 2^63.
  const std::uint64_t age = static_cast<std::uint64_t>(-(ttl + 1)) + 1;  // |ttl| without overflow
  // An age that reaches back to time zero or before is held at 0, as the unsigned subtraction
  // would wrap to a far future time.
  mExpiryTime = age >= now ? 0 : now - age;
}

void FeatureCache::AddFeature(UTF8String id, UTF8String payload, FeatureState state) {
  mFeatures.push_back({std::move(id), std::move(payload), state});
}

// Searches the records in memory and does not read the registry. The first kOverride record of
// this id with payload "kOn" or "kOff" decides; another payload, such as "kDefault", lets the
// search go on. A null id is searched as an empty one.
std::optional<bool> FeatureCache::LookupOverride(const char* id) const {
  const UTF8StringView wanted = zorvcore::AsUTF8View(id ? id : "");
  for (const CachedFeature& feature : mFeatures) {
    if (feature.mID != wanted || feature.mState != kOverride) continue;
    if (zorvcore::AsStringView(feature.mPayload) == "kOn") return true;
    if (zorvcore::AsStringView(feature.mPayload) == "kOff") return false;
  }
  return std::nullopt;
}

void FeatureCache::ApplyCachedOverrides() {
  ReadCachedValues();
  const BetaFeatureMap& features = GetConstBetaFeatureMap();
  for (const CachedFeature& feature : mFeatures) {
    const std::string id = zorvcore::UTF8ToStd8String(feature.mID);
    const bool registered = features.count(id) != 0;
    // A stale record puts a registered feature back to its default and is then deleted, so the
    // reset happens once. The deletion is tried for unregistered ids as well.
    if (feature.mState == kNone) {
      if (registered) SetFeatureFlagOverride(id.c_str(), kOverrideDefault);
      RegistryKey cacheKey;
      if (IsStorableFeatureID(feature.mID) &&
          ResultSucceededWithFaultInjection(cacheKey.Open(kRoot, GetCacheKeyPath(mSource, mDeferredWrite)))) {
        cacheKey.DeleteSubKey(feature.mID);
      }
    } else if (feature.mState == kOverride && registered) {
      const std::string_view payload = zorvcore::AsStringView(feature.mPayload);
      if (payload == "kOff") SetFeatureFlagOverride(id.c_str(), kOverrideOff);
      if (payload == "kOn") SetFeatureFlagOverride(id.c_str(), kOverrideOn);
      if (payload == "kDefault") SetFeatureFlagOverride(id.c_str(), kOverrideDefault);
    }
  }
}

// True only if every step worked. The deferred key is deleted last, so after an earlier failure it
// is still there for another call to promote. The live key is deleted before the store so that
// none of its old records mix with the promoted ones.
bool PromoteDeferredWrite(const UTF8String& source) {
  std::lock_guard lock(DeferredWriteMutex());
  RegistryKey deferredKey;
  if (!ResultSucceededWithFaultInjection(deferredKey.Open(kRoot, GetCacheKeyPath(source, 1)))) return false;
  const zorvcore::ScDelayFlushingChangesToOS flushScope;
  FeatureCache deferred(source, 1);
  // A deferred key that cannot be read whole is not promoted: the live key keeps its answer.
  if (!deferred.ReadCachedValues()) return false;
  if (!DeleteCacheKeyReporting(source, 0)) return false;
  // Points the same object, with the records just loaded, at the live key. Plain StoreCachedValues
  // is enough, since the emptied live key has nothing to mark stale.
  deferred.SetDeferredWrite(0);
  if (!deferred.StoreCachedValues()) return false;
  return DeleteCacheKeyReporting(source, 1);
}

void ReplaceDeferredWrite(FeatureCache& cache) {
  std::lock_guard lock(DeferredWriteMutex());
  const zorvcore::ScDelayFlushingChangesToOS flushScope;
  // The caller's object stays switched to the deferred key after this call, so its later reads and
  // writes go there too.
  cache.SetDeferredWrite(1);
  DeleteCacheKey(cache.GetSource(), 1);
  cache.WriteCachedValues();
}

void DeleteCacheKey(const UTF8String& source, std::uint32_t deferredWrite) {
  DeleteCacheKeyReporting(source, deferredWrite);
}

bool CacheKeyExists(const UTF8String& source, std::uint32_t deferredWrite) {
  RegistryKey key;
  // A key that exists but cannot be opened also counts as absent.
  return ResultSucceededWithFaultInjection(key.Open(kRoot, GetCacheKeyPath(source, deferredWrite)));
}

void MarkCachedFeaturesStale(const UTF8String& source, std::uint32_t deferredWrite) {
  // A separate object does the reading, so the caller's records stay untouched. Only the state is
  // rewritten and the payload remains; without a stored key nothing is written.
  FeatureCache cache(source, deferredWrite);
  cache.ReadCachedValues();
  const UTF8String path = GetCacheKeyPath(source, deferredWrite);
  for (const CachedFeature& feature : cache.GetFeatures()) {
    if (IsStorableFeatureID(feature.mID)) WriteValue(RecordKeyPath(path, feature.mID), kStateValue, nullptr, kNone);
  }
}

}  // namespace zorvappsupport::feature
