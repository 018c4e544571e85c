#pragma once
// Visitors of a DistributionContext: the walk over its entries is the only way to read them.
//
// - HashVisitor defines the hash: it feeds the mixer an empty update, the version (4 bytes, least significant
//   first), then per entry the key's bytes and the value's bytes (text bytes; 8 bytes of a double or a 64-bit
//   integer, least significant first; 1 byte of a bool), with no separators, lengths or kind tags. A signed and
//   an unsigned value with the same bits therefore hash alike, and two entries whose joined texts coincide give
//   the same bytes.
// - AddToSDMEventVisitor writes "zorv.event_version" and "event.context_guid" when made, then "zorv.<key>" per
//   entry. A key that breaks the event's key rule throws sdm_incorrect_format_error out of the walk; the event
//   keeps what was written before.
// - ToJSONVisitor replaces its output by a JSON object with "context_version" and one typed member per entry.
// A visitor lives for one walk on one thread; the event or object it fills must not be shared meanwhile.

#include <zorvcore/Guid.h>
#include <zorvcore/HashMixer.h>
#include <zorvcore/ImmutableString.h>
#include <zorvcore/Strings.h>

#include <any>
#include <cstdint>
#include <memory>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/analytics/DistributionContext.h"
#include "zorvappsupport/analytics/SDMEvent.h"

namespace zorvappsupport::analytics {

class ZORVAPPSUPPORT_API DistributionContextVisitor {
 public:
  using ImmutableString = zorvcore::utility::ImmutableString;

  // Each answers true to go on with the next entry, false to end the walk.
  virtual bool Visit(const ImmutableString& key, bool value) const = 0;
  virtual bool Visit(const ImmutableString& key, double value) const = 0;
  virtual bool Visit(const ImmutableString& key, std::uint64_t value) const = 0;
  virtual bool Visit(const ImmutableString& key, std::int64_t value) const = 0;
  virtual bool Visit(const ImmutableString& key, const ImmutableString& value) const = 0;
  virtual ~DistributionContextVisitor() = default;
};

namespace DistributionContextVisitors {

class ZORVAPPSUPPORT_API HashVisitor : public DistributionContextVisitor {
 public:
  explicit HashVisitor(std::uint32_t version);
  ~HashVisitor() override;

  bool Visit(const ImmutableString& key, bool value) const override;
  bool Visit(const ImmutableString& key, double value) const override;
  bool Visit(const ImmutableString& key, std::uint64_t value) const override;
  bool Visit(const ImmutableString& key, std::int64_t value) const override;
  bool Visit(const ImmutableString& key, const ImmutableString& value) const override;

  // Stores the digest of what was fed so far in a new Guid held by `out`; feeding may go on.
  void ToGuid(std::unique_ptr<zorvcore::Guid>& out) const;

 private:
  void Feed(const ImmutableString& key, const void* bytes, std::size_t count) const;

  std::unique_ptr<zorvcore::utility::HashValueMixerState> mState;
};

class ZORVAPPSUPPORT_API AddToSDMEventVisitor : public DistributionContextVisitor {
 public:
  AddToSDMEventVisitor(SDMEvent& event, std::uint32_t version, const zorvcore::UTF8String& hashString);
  ~AddToSDMEventVisitor() override;

  bool Visit(const ImmutableString& key, bool value) const override;
  bool Visit(const ImmutableString& key, double value) const override;
  bool Visit(const ImmutableString& key, std::uint64_t value) const override;
  bool Visit(const ImmutableString& key, std::int64_t value) const override;
  bool Visit(const ImmutableString& key, const ImmutableString& value) const override;

 private:
  void Add(const ImmutableString& key, const char* text) const;

  SDMEvent& mEvent;
};

class ZORVAPPSUPPORT_API ToJSONVisitor : public DistributionContextVisitor {
 public:
  ToJSONVisitor(std::any& out, std::uint32_t version);
  ~ToJSONVisitor() override;

  bool Visit(const ImmutableString& key, bool value) const override;
  bool Visit(const ImmutableString& key, double value) const override;
  bool Visit(const ImmutableString& key, std::uint64_t value) const override;
  bool Visit(const ImmutableString& key, std::int64_t value) const override;
  bool Visit(const ImmutableString& key, const ImmutableString& value) const override;

 private:
  void Add(const ImmutableString& key, std::any value) const;

  std::any& mOut;
};

}  // namespace DistributionContextVisitors

// Writes the version, the hash text and every entry into `event`. The context must have been hashed through a
// non-const accessor (else "mHash" is reported and the last hash text is written).
ZORVAPPSUPPORT_API void AddDistributionContextToSDMEvent(const DistributionContext& context, SDMEvent& event);
// Replaces `out` by a JSON object holding "context_version" and every entry.
ZORVAPPSUPPORT_API void ConvertDistributionContextToJSON(const DistributionContext& context, std::any& out);

}  // namespace zorvappsupport::analytics
