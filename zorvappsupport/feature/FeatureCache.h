#pragma once
// The answer of a remote feature-flag source, kept in the registry below the application key so that it
// survives the process and is there at the next launch before any network traffic.
//
// A FeatureCache stands for one source (a short name such as "Sluvane") and one of its two keys: the live key
// "FeatureCache_<source>", which the application reads, and the deferred-write key
// "FeatureCache_<source>_DeferredWrite", which a download fills while the application runs and which
// PromoteDeferredWrite turns into the live key when the application terminates. Each key holds "Expiry"
// (seconds since 1970, u64) and one subkey per record with "Payload" (text) and "State" (u64, low 32 bits
// read).
//
// Contract:
// - Cache objects are short-lived values: make one, read or write through it, drop it. Nothing stays in memory
//   between calls; an object is not shared between threads.
// - Every registry result is judged with ResultSucceededWithFaultInjection. Registry failures never raise: a key
//   that does not open reads as no records and expiry 0, a value that fails to read drops its record (or leaves
//   the expiry 0), a failed write is passed over (StoreCachedValues reports whether every write went through).
// - A record whose id is empty or holds "\" is never written: it would land in the cache key itself or in a
//   nested key.
// - The deferred-write key is replaced (ReplaceDeferredWrite) and promoted (PromoteDeferredWrite) under one
//   process-wide mutex, each in one registry flush scope, so a reply landing while the application terminates
//   never leaves a key that mixes two answers. Everything else takes no lock.

#include <cstdint>
#include <optional>
#include <vector>

#include <zorvcore/Strings.h>

namespace zorvappsupport::feature {

enum FeatureState : std::uint32_t {
  kNone = 0,      // no override; records that a later write does not repeat are given this state
  kOverride = 1,  // the payload ("kOn", "kOff", "kDefault") overrides the feature
};

struct CachedFeature {
  zorvcore::UTF8String mID;  // also the name of the record's subkey
  zorvcore::UTF8String mPayload;
  FeatureState mState = kNone;
};

class FeatureCache {
 public:
  // `deferredWrite` 1 selects the deferred-write key, any other value the live key. Touches no registry.
  FeatureCache(zorvcore::UTF8String source, std::uint32_t deferredWrite);

  // Replaces records and expiry by what the key holds (asserts when the object already holds records, then
  // reads as usual), all from one committed state of the registry, whatever another thread or process writes
  // meanwhile. Returns false when a key or value that exists could not be read (an injected fault); missing
  // keys and records without both values are the normal case and do not count.
  bool ReadCachedValues();
  // Marks the key's records stale (state 0), then stores this object's expiry and records over them.
  void WriteCachedValues();
  // Writes expiry and records into the key, leaving other records there as they are. Returns whether every
  // write succeeded; a record with an id that cannot be a subkey is skipped and counts as a failure.
  bool StoreCachedValues();

  // The expiry lies before now (an expiry equal to now is not expired; 0 always is).
  bool IsExpired() const;
  // Expiry = now + ttl, saturating at the largest value.
  void SetExpiry(std::uint64_t ttl);
  // A signed ttl from a reply: a negative one gives now - |ttl| (an expiry already past), never below 0.
  void SetSignedExpiry(std::int64_t ttl);
  std::uint64_t GetExpiryTime() const { return mExpiryTime; }

  const std::vector<CachedFeature>& GetFeatures() const { return mFeatures; }
  // Appends a record; no check for duplicates or empty ids (StoreCachedValues skips ids it cannot store).
  void AddFeature(zorvcore::UTF8String id, zorvcore::UTF8String payload, FeatureState state);

  // The first record with this id (byte for byte) in state kOverride whose payload is "kOn" (true) or "kOff"
  // (false); none: no answer.
  std::optional<bool> LookupOverride(const char* id) const;
  // Reads the key and turns its records into beta-feature overrides: kNone records set the registered feature
  // back to default and are deleted; kOverride records with "kOn", "kOff" or "kDefault" set the override of a
  // registered feature.
  void ApplyCachedOverrides();

  const zorvcore::UTF8String& GetSource() const { return mSource; }
  // Selects the other key for later reads and writes.
  void SetDeferredWrite(std::uint32_t deferredWrite) { mDeferredWrite = deferredWrite; }

 private:
  zorvcore::UTF8String mSource;
  std::uint32_t mDeferredWrite = 0;
  std::vector<CachedFeature> mFeatures;
  std::uint64_t mExpiryTime = 0;
};

// "FeatureCache_" + source, with "_DeferredWrite" for the deferred-write key.
zorvcore::UTF8String GetCacheKeyName(const zorvcore::UTF8String& source, std::uint32_t deferredWrite);
// The application key path + the cache key name + "\".
zorvcore::UTF8String GetCacheKeyPath(const zorvcore::UTF8String& source, std::uint32_t deferredWrite);
// Whether an id can name a record subkey: not empty and without "\".
bool IsStorableFeatureID(zorvcore::UTF8StringView id);

// Replaces the live key by the deferred-write key when that exists, in one flush scope. The deferred-write
// key is deleted only once the live key has received every record and the expiry; after any failure it stays
// for the next promotion. Returns true when a deferred-write key was promoted.
bool PromoteDeferredWrite(const zorvcore::UTF8String& source);
// Deletes the deferred-write key of the cache's source and writes the cache into it, in one flush scope and
// under the promotion's mutex. The cache is switched to its deferred-write key first.
void ReplaceDeferredWrite(FeatureCache& cache);
void DeleteCacheKey(const zorvcore::UTF8String& source, std::uint32_t deferredWrite);
bool CacheKeyExists(const zorvcore::UTF8String& source, std::uint32_t deferredWrite);
// Sets "State" to 0 in every record of the key; the payloads stay.
void MarkCachedFeaturesStale(const zorvcore::UTF8String& source, std::uint32_t deferredWrite);

}  // namespace zorvappsupport::feature
