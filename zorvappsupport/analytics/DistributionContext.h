#pragma once
// DistributionContext: the circumstances under which a distribution of measurements was taken, as a version and
// a small set of typed entries (bool, signed and unsigned 64-bit, double, text), identified by a 16-byte hash.
//
// Contract:
// - A plain value owned by one thread at a time; no locks. Even the non-const Hash and GetHashAsString change
//   the cache; the const accessors change nothing and require a cached hash (they report "mHash" otherwise).
// - A signed value of zero or more is stored as the unsigned value with the same bits; narrower integers are
//   widened. A Set of an equal value of the same kind changes nothing and keeps the cached hash (-0.0 equals
//   0.0; a NaN is always a change); any other Set stores and drops the hash.
// - The keys "event_version" and "context_version" are reserved: a Set with either reports an assertion and
//   changes nothing.
// - Entries are walked in the byte order of their keys, so the order of setting does not enter the hash and
//   re-setting a key never moves it.
// - Copies carry the cached hash and its text. Nothing here throws; an exception of a visitor passes out of
//   Visit and leaves the context unchanged.

#include <zorvcore/Dictionary.h>
#include <zorvcore/Guid.h>
#include <zorvcore/ImmutableString.h>
#include <zorvcore/Strings.h>

#include <cstdint>
#include <memory>

#include "zorvappsupport/Export.h"

namespace zorvappsupport::analytics {

class DistributionContextVisitor;

// The value a context gives a key that has no value of its own ("no-value").
ZORVAPPSUPPORT_API extern const zorvcore::utility::ImmutableString kNoContextValue;

class ZORVAPPSUPPORT_API DistributionContext {
 public:
  using ImmutableString = zorvcore::utility::ImmutableString;

  explicit DistributionContext(std::uint32_t version = 1);
  DistributionContext(const DistributionContext& other);
  DistributionContext& operator=(const DistributionContext& other);
  ~DistributionContext();

  std::uint32_t GetVersion() const noexcept { return mVersion; }

  // Removes every entry and drops the hash; the version and the last hash text stay.
  DistributionContext& Clear();

  // The hash of the version and entries, computed when none is cached.
  const zorvcore::Guid& Hash();
  // The cached hash; reports "mHash" when there is none and then answers the nil Guid.
  const zorvcore::Guid& Hash() const;
  const zorvcore::UTF8String& GetHashAsString();
  // The text of the cached hash; without one, reports "mHash" and answers the text of the last hash (or empty).
  const zorvcore::UTF8String& GetHashAsString() const;

  // Hands every entry to the visitor in key order until an operation answers false.
  void Visit(const DistributionContextVisitor& visitor) const;

  DistributionContext& Set(const ImmutableString& key, const ImmutableString& value);
  DistributionContext& Set(const ImmutableString& key, double value);
  DistributionContext& Set(const ImmutableString& key, std::int64_t value);
  DistributionContext& Set(const ImmutableString& key, std::uint64_t value);
  DistributionContext& Set(const ImmutableString& key, bool value);
  DistributionContext& Set(const ImmutableString& key, signed char value);
  DistributionContext& Set(const ImmutableString& key, short value);
  DistributionContext& Set(const ImmutableString& key, int value);
  DistributionContext& Set(const ImmutableString& key, unsigned char value);
  DistributionContext& Set(const ImmutableString& key, unsigned short value);
  DistributionContext& Set(const ImmutableString& key, unsigned int value);

 private:
  DistributionContext& Store(const ImmutableString& key, zorvcore::utility::DictionaryValue value);

  std::uint32_t mVersion;
  std::unique_ptr<zorvcore::utility::Dictionary> mValues;
  std::unique_ptr<zorvcore::Guid> mHash;
  zorvcore::UTF8String mHashString;
};

}  // namespace zorvappsupport::analytics
