/*
 * Keeps a versioned set of typed key/value pairs and a hash over them that is computed on demand.
 * The public Set overloads bring their argument to one of the stored kinds and pass through Store,
 * which refuses reserved keys and drops the cached hash when a value really changes. The non-const
 * Hash feeds the pairs to a HashVisitor through Visit and caches the Guid with its text form. The
 * const accessors cannot compute it, so a non-const Hash or GetHashAsString call must come first
 * after a change.
 */
#include "zorvappsupport/analytics/DistributionContext.h"

#include <cmath>
#include <utility>

#include "zorvappsupport/analytics/DistributionContextVisitors.h"
#include "zorvappsupport/analytics/SDMEvent.h"
#include "zorvappsupport/analytics/src/SDMAssert.h"

namespace zorvappsupport::analytics {

using zorvcore::utility::Dictionary;
using zorvcore::utility::DictionaryValue;
using zorvcore::utility::DictionaryValueKind;
using zorvcore::utility::ImmutableString;

const ImmutableString kNoContextValue{SDMEvent::GetSDMDataNoneMagicValue()};

namespace {

constexpr const char* kSetFunction = "zorvappsupport::analytics::DistributionContext::Set";

// These two names are written by the exporting visitors themselves, next to the context's own
// keys. A refused key raises an assert and leaves the context as it was.
bool TestForValidKeyName(const ImmutableString& inKey) {
  static const ImmutableString kEventVersionString{"event_version"};
  static const ImmutableString kContextVersionString{"context_version"};
  if (inKey == kEventVersionString) {
    SDM_ASSERT_FROM(kSetFunction, "inKey != kEventVersionString", "");
    return false;
  }
  if (inKey == kContextVersionString) {
    SDM_ASSERT_FROM(kSetFunction, "inKey != kContextVersionString", "");
    return false;
  }
  return true;
}

// Same kind and equal by the context's rule: doubles numerically (so -0.0 equals 0.0 and a NaN never equals).
bool IsSameValue(const DictionaryValue& stored, const DictionaryValue& value) {
  // Kinds must match before values are compared: an unsigned 5 and a double 5.0 differ, so setting
  // one over the other replaces the value and drops the hash.
  if (stored.GetKind() != value.GetKind()) return false;
  if (value.GetKind() == DictionaryValueKind::kDouble) return *stored.GetDouble() == *value.GetDouble();
  return stored == value;
}

// Stores non-negative numbers as unsigned, so that Set(key, 5) and Set(key, 5u) give the same kind
// and the second call changes nothing. Only negative values are kept as kInt64.
DictionaryValue SignedValue(std::int64_t value) {
  if (value < 0) return DictionaryValue(value);
  return DictionaryValue(static_cast<std::uint64_t>(value));
}

}  // namespace

DistributionContext::DistributionContext(std::uint32_t version)
    : mVersion(version), mValues(std::make_unique<Dictionary>()) {}

// The dictionary is copied, not shared, so later changes to one context do not show in the other.
// A hash that was already computed is taken over, as equal content and version need no new one.
DistributionContext::DistributionContext(const DistributionContext& other)
    : mVersion(other.mVersion), mValues(std::make_unique<Dictionary>(*other.mValues)) {
  if (other.mHash) {
    mHash = std::make_unique<zorvcore::Guid>(*other.mHash);
    mHashString = other.mHashString;
  }
}

DistributionContext& DistributionContext::operator=(const DistributionContext& other) {
  if (this == &other) return *this;
  // The copy does all the allocating before this object is touched. If it throws, the target keeps
  // its old content; the moves that follow only hand over pointers and text.
  DistributionContext copy(other);
  mVersion = copy.mVersion;
  mValues = std::move(copy.mValues);
  mHash = std::move(copy.mHash);
  mHashString = std::move(copy.mHashString);
  return *this;
}

DistributionContext::~DistributionContext() = default;

// Removes the values but keeps the version. The next non-const Hash call then covers the version
// alone.
DistributionContext& DistributionContext::Clear() {
  mValues = std::make_unique<Dictionary>();
  mHash.reset();
  return *this;
}

// The reference points into mHash, so it is good only until the next change, Clear or assignment.
const zorvcore::Guid& DistributionContext::Hash() {
  if (!mHash) {
    DistributionContextVisitors::HashVisitor visitor(mVersion);
    Visit(visitor);
    visitor.ToGuid(mHash);
    mHashString = mHash->AsUTF8String();
  }
  return *mHash;
}

const zorvcore::Guid& DistributionContext::Hash() const {
  // Static, so that the reference returned when there is no hash stays valid after the call.
  static const zorvcore::Guid kNoHash;
  if (mHash) return *mHash;
  SDM_ASSERT_FROM("zorvappsupport::analytics::DistributionContext::Hash", "mHash", "");
  return kNoHash;
}

const zorvcore::UTF8String& DistributionContext::GetHashAsString() {
  if (!mHash) Hash();
  return mHashString;
}

const zorvcore::UTF8String& DistributionContext::GetHashAsString() const {
  if (!mHash) SDM_ASSERT_FROM("zorvappsupport::analytics::DistributionContext::GetHashAsString", "mHash", "");
  return mHashString;
}

// Hands each pair to the visitor overload for its kind, in the dictionary's order. A visitor that
// returns false ends the walk; a value of an unsupported kind raises an assert and is skipped.
void DistributionContext::Visit(const DistributionContextVisitor& visitor) const {
  for (const auto& [key, value] : *mValues) {
    bool goOn = true;
    switch (value.GetKind()) {
      case DictionaryValueKind::kBool: goOn = visitor.Visit(key, *value.GetBool()); break;
      case DictionaryValueKind::kDouble: goOn = visitor.Visit(key, *value.GetDouble()); break;
      case DictionaryValueKind::kUInt64: goOn = visitor.Visit(key, *value.GetUInt64()); break;
      case DictionaryValueKind::kInt64: goOn = visitor.Visit(key, *value.GetInt64()); break;
      case DictionaryValueKind::kString: goOn = visitor.Visit(key, value.GetString()->GetImmutableString()); break;
      default: SDM_ASSERT_FROM("zorvappsupport::analytics::DistributionContext::Visit", "kSupportedType", ""); break;
    }
    if (!goOn) return;
  }
}

// The one place where values enter the dictionary, which keeps the key check and the hash reset
// together. A new setter that went round it could leave an outdated hash.
DistributionContext& DistributionContext::Store(const ImmutableString& key, DictionaryValue value) {
  if (!TestForValidKeyName(key)) return *this;
  // Setting an equal value again returns early and keeps the cached hash. A NaN is never equal to
  // the stored one, so setting it again does reset the hash.
  if (const DictionaryValue* stored = mValues->Find(key); stored && IsSameValue(*stored, value)) return *this;
  mValues->Set(key, std::move(value));
  mHash.reset();
  return *this;
}

DistributionContext& DistributionContext::Set(const ImmutableString& key, const ImmutableString& value) {
  return Store(key, DictionaryValue(zorvcore::utility::StringValue(value)));
}
DistributionContext& DistributionContext::Set(const ImmutableString& key, double value) {
  return Store(key, DictionaryValue(value));
}
DistributionContext& DistributionContext::Set(const ImmutableString& key, std::int64_t value) {
  return Store(key, SignedValue(value));
}
DistributionContext& DistributionContext::Set(const ImmutableString& key, std::uint64_t value) {
  return Store(key, DictionaryValue(value));
}
DistributionContext& DistributionContext::Set(const ImmutableString& key, bool value) {
  return Store(key, DictionaryValue(value));
}
// The narrower signed types widen to int64 and so share the sign rule of SignedValue: -3 is stored
// as kInt64, 3 as kUInt64.
DistributionContext& DistributionContext::Set(const ImmutableString& key, signed char value) {
  return Set(key, static_cast<std::int64_t>(value));
}
DistributionContext& DistributionContext::Set(const ImmutableString& key, short value) {
  return Set(key, static_cast<std::int64_t>(value));
}
DistributionContext& DistributionContext::Set(const ImmutableString& key, int value) {
  return Set(key, static_cast<std::int64_t>(value));
}
// The unsigned types widen to uint64, which keeps their value, and are stored as kUInt64 without a
// sign test.
DistributionContext& DistributionContext::Set(const ImmutableString& key, unsigned char value) {
  return Set(key, static_cast<std::uint64_t>(value));
}
DistributionContext& DistributionContext::Set(const ImmutableString& key, unsigned short value) {
  return Set(key, static_cast<std::uint64_t>(value));
}
DistributionContext& DistributionContext::Set(const ImmutableString& key, unsigned int value) {
  return Set(key, static_cast<std::uint64_t>(value));
}

}  // namespace zorvappsupport::analytics
