/*
 * Holds the three consumers of a DistributionContext: one hashes it, one copies it into an
 * SDMEvent as text, and one writes it as a JSON object. Each takes the context's version in its
 * constructor, then receives the pairs one by one through the Visit overloads, which all return
 * true so that the walk runs to the end. The hashing visitor is driven by
 * DistributionContext::Hash, the other two by the free functions at the end.
 */
#include "zorvappsupport/analytics/DistributionContextVisitors.h"

#include <zorvcore/Json.h>

#include <array>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace zorvappsupport::analytics {

using zorvcore::utility::ImmutableString;

namespace DistributionContextVisitors {

namespace {

// The bytes of `value`, least significant first, whatever the machine's order.
template <typename T>
std::array<std::uint8_t, sizeof(T)> LittleEndianBytes(T value) {
  using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
  // bit_cast takes the stored bits and not the numeric value, so doubles go through the same path
  // as integers.
  const Bits bits = std::bit_cast<Bits>(value);
  std::array<std::uint8_t, sizeof(T)> bytes{};
  // Shifting works on the value and not on memory, so the result is the same on every machine:
  // version 258 gives 02 01 00 00.
  for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  return bytes;
}

}  // namespace

// The version is mixed in before any pair, so contexts with the same values but different versions
// feed different input to the hash.
HashVisitor::HashVisitor(std::uint32_t version)
    : mState(std::make_unique<zorvcore::utility::HashValueMixerState>()) {
  zorvcore::utility::UpdateHashState(*mState, "", 0);
  const auto bytes = LittleEndianBytes(version);
  zorvcore::utility::UpdateHashState(*mState, bytes.data(), bytes.size());
}

HashVisitor::~HashVisitor() = default;

// The key goes in before its value, and each Visit must feed its bytes through here. Changing this
// order or a value's byte form changes the resulting Guids.
void HashVisitor::Feed(const ImmutableString& key, const void* bytes, std::size_t count) const {
  zorvcore::utility::UpdateHashState(*mState, key.data(), key.size());
  zorvcore::utility::UpdateHashState(*mState, bytes, count);
}

bool HashVisitor::Visit(const ImmutableString& key, bool value) const {
  const std::uint8_t byte = value ? 1 : 0;
  Feed(key, &byte, 1);
  return true;
}
// Hashes the eight bytes of the bit pattern; 1.0 is fed as 00 00 00 00 00 00 F0 3F.
bool HashVisitor::Visit(const ImmutableString& key, double value) const {
  const auto bytes = LittleEndianBytes(value);
  Feed(key, bytes.data(), bytes.size());
  return true;
}
bool HashVisitor::Visit(const ImmutableString& key, std::uint64_t value) const {
  const auto bytes = LittleEndianBytes(value);
  Feed(key, bytes.data(), bytes.size());
  return true;
}
// Two's complement bytes, so -1 is fed as eight FF bytes.
bool HashVisitor::Visit(const ImmutableString& key, std::int64_t value) const {
  const auto bytes = LittleEndianBytes(value);
  Feed(key, bytes.data(), bytes.size());
  return true;
}
bool HashVisitor::Visit(const ImmutableString& key, const ImmutableString& value) const {
  Feed(key, value.data(), value.size());
  return true;
}

void HashVisitor::ToGuid(std::unique_ptr<zorvcore::Guid>& out) const {
  // The Guid is filled before `out` is replaced, so an exception leaves the caller's pointer as it
  // was.
  auto guid = std::make_unique<zorvcore::Guid>();
  zorvcore::utility::GetHashResult(*mState, *guid);
  out = std::move(guid);
}

// Writes the version and hash before any pair is visited. The event is held by reference and must
// outlive the visitor.
AddToSDMEventVisitor::AddToSDMEventVisitor(SDMEvent& event, std::uint32_t version,
                                           const zorvcore::UTF8String& hashString)
    : mEvent(event) {
  char text[32];
  std::snprintf(text, sizeof(text), "%u", version);
  mEvent.AddSDMData("zorv", "event_version", zorvcore::Std8ToUTF8String(text), kNotObfuscated);
  mEvent.AddSDMData("event", "context_guid", hashString, kNotObfuscated);
}

AddToSDMEventVisitor::~AddToSDMEventVisitor() = default;

void AddToSDMEventVisitor::Add(const ImmutableString& key, const char* text) const {
  mEvent.AddSDMData("zorv", key.c_str(), zorvcore::Std8ToUTF8String(text), kNotObfuscated);
}

bool AddToSDMEventVisitor::Visit(const ImmutableString& key, bool value) const {
  Add(key, value ? "true" : "false");
  return true;
}
bool AddToSDMEventVisitor::Visit(const ImmutableString& key, double value) const {
  char text[512];
  // 17 significant digits are enough to read the same double back; 0.1 is written as
  // 0.10000000000000001.
  std::snprintf(text, sizeof(text), "%1.*lg", 17, value);
  Add(key, text);
  return true;
}
bool AddToSDMEventVisitor::Visit(const ImmutableString& key, std::uint64_t value) const {
  char text[32];
  std::snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(value));
  Add(key, text);
  return true;
}
bool AddToSDMEventVisitor::Visit(const ImmutableString& key, std::int64_t value) const {
  char text[32];
  std::snprintf(text, sizeof(text), "%lli", static_cast<long long>(value));
  Add(key, text);
  return true;
}
// Strings skip the Add helper, which takes a C string, and are converted directly from the
// ImmutableString.
bool AddToSDMEventVisitor::Visit(const ImmutableString& key, const ImmutableString& value) const {
  mEvent.AddSDMData("zorv", key.c_str(), value.ToUTF8String(), kNotObfuscated);
  return true;
}

// Replaces whatever `out` held with a new object before the pairs are added. `out` is held by
// reference, so it must outlive the visitor.
ToJSONVisitor::ToJSONVisitor(std::any& out, std::uint32_t version) : mOut(out) {
  mOut = zorvcore::serialization::MakeJSONObject();
  // Widened to 64 bits so that the version has the same type in the object as the unsigned values
  // added by Visit.
  zorvcore::serialization::AddToObject(mOut, "context_version", static_cast<std::uint64_t>(version), false);
}

ToJSONVisitor::~ToJSONVisitor() = default;

void ToJSONVisitor::Add(const ImmutableString& key, std::any value) const {
  zorvcore::serialization::AddToObject(mOut, std::string_view(key.c_str()), std::move(value), false);
}

bool ToJSONVisitor::Visit(const ImmutableString& key, bool value) const {
  Add(key, value);
  return true;
}
bool ToJSONVisitor::Visit(const ImmutableString& key, double value) const {
  Add(key, value);
  return true;
}
bool ToJSONVisitor::Visit(const ImmutableString& key, std::uint64_t value) const {
  Add(key, value);
  return true;
}
bool ToJSONVisitor::Visit(const ImmutableString& key, std::int64_t value) const {
  Add(key, value);
  return true;
}
bool ToJSONVisitor::Visit(const ImmutableString& key, const ImmutableString& value) const {
  // Converted to UTF8String, the type in which the JSON objects in this library hold their text.
  Add(key, zorvcore::UTF8String(zorvcore::AsUTF8View(std::string_view(value.c_str()))));
  return true;
}

}  // namespace DistributionContextVisitors

void AddDistributionContextToSDMEvent(const DistributionContext& context, SDMEvent& event) {
  // The context is const here, so this picks the overload that does not compute the hash. The
  // caller must have called the non-const Hash or GetHashAsString since the last change, or an
  // assert is raised.
  const zorvcore::UTF8String& hashString = context.GetHashAsString();
  DistributionContextVisitors::AddToSDMEventVisitor visitor(event, context.GetVersion(), hashString);
  context.Visit(visitor);
}

// Needs no hash beforehand, as the JSON form carries just the version and the pairs.
void ConvertDistributionContextToJSON(const DistributionContext& context, std::any& out) {
  DistributionContextVisitors::ToJSONVisitor visitor(out, context.GetVersion());
  context.Visit(visitor);
}

}  // namespace zorvappsupport::analytics
