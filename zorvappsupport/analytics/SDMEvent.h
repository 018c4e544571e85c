#pragma once
// SDMEvent: one analytics event. Four names (workflow, subcategory, type, subtype) and keyed text data
// ("scope.key" in lower snake case). A key once present keeps its first value: no adder replaces a value.
// Values added as kUGCPIIObfuscated are held apart as privacy data and leave the machine only as a salted
// digest (ObfuscatePrivacyData). The event owns no thread and no lock: one thread fills it, copies travel.

#include <zorvcore/Strings.h>

#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/analytics/SDMProverbialBit.h"
#include "zorvappsupport/analytics/sdm_incorrect_format_error.h"

namespace zorvappsupport::analytics {

namespace mock {
class IZORVCoreGlobals;
}

enum SDMDataPrivacy : std::uint32_t {
  kNotObfuscated = 0,
  kUGCPIIObfuscated = 1,  // user content or personal data: sent only as a digest
};

enum SDMEventPriority : std::uint32_t {
  kImmediate = 0,    // send at once
  kNormal = 1,       // default of every new event
  kConcentrate = 2,  // merged with its repeats and sent later with a count
};

enum SDMErrorHandlingPolicy : std::uint32_t {
  kThrowException = 0,
};

// The numbers and booleans the typed adders turn into text: every integer type a host may pass (int, long,
// long long, their unsigned forms, ...), float, double and bool. Character types are not numbers here.
template <typename T>
concept SDMTypedValue =
    (std::integral<T> && !std::same_as<T, char> && !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> &&
     !std::same_as<T, char16_t> && !std::same_as<T, char32_t>) ||
    std::floating_point<T>;

class SDMEvent {
 public:
  // Keys in byte order, UTF-8 values.
  using DataMap = std::map<std::string, zorvcore::UTF8String>;

  // Throws sdm_incorrect_format_error when a name is null, shorter than two bytes, or (type and subtype)
  // not lower case. Writes "event.workflow", "event.subcategory", "event.type", "event.subtype",
  // "event.dts_start" and "event.guid"; priority kNormal.
  ZORVAPPSUPPORT_API SDMEvent(const char* inWorkflowP, const char* inSubcategoryP, const char* inTypeP,
                              const char* inSubtypeP, SDMErrorHandlingPolicy policy = kThrowException);

  // Adds "scope.key". Throws when the scope or key is malformed; an existing key is reported and kept.
  ZORVAPPSUPPORT_API void AddSDMData(const char* scope, const char* key, const zorvcore::UTF8String& value,
                                     SDMDataPrivacy privacy = kNotObfuscated);
  template <SDMTypedValue T>
  void AddSDMData(const char* scope, const char* key, T value, SDMDataPrivacy privacy = kNotObfuscated) {
    AddSDMData(scope, key, TypedText(value), privacy);
  }
  void AddSDMDataUInt64(const char* scope, const char* key, std::uint64_t value,
                        SDMDataPrivacy privacy = kNotObfuscated);
  ZORVAPPSUPPORT_API void AddSDMDataNone(const char* scope, const char* key);
  ZORVAPPSUPPORT_API void AddSDMDataCustom(const char* scope, const char* key);
  ZORVAPPSUPPORT_API void AddSDMDataUnknown(const char* scope, const char* key);

  // "event.value": no key check, no report when present (the first value stays).
  ZORVAPPSUPPORT_API void AddValue(const zorvcore::UTF8String& value, SDMDataPrivacy privacy = kNotObfuscated);
  template <SDMTypedValue T>
  void AddValue(T value, SDMDataPrivacy privacy = kNotObfuscated) {
    AddValue(TypedText(value), privacy);
  }
  // Its bytes unchanged. Throws sdm_incorrect_format_error("value != NULL") for a null pointer, as the key
  // adders do for a null scope or key.
  void AddValue(const char* value, SDMDataPrivacy privacy = kNotObfuscated);
  // "event.value" = "no-value" through AddSDMData, so an existing value is reported.
  ZORVAPPSUPPORT_API void AddValueNone();
  ZORVAPPSUPPORT_API void AddEndTimestamp();

  // Identity keys, kept when present. AddMorvexID throws unless the id holds "@"; the other two report an
  // empty text and store it anyway.
  void AddMorvexID(const zorvcore::StdString& inValue);
  void AddServiceLevel(const zorvcore::StdString& inServiceLevel);
  void AddSessionID(const zorvcore::StdString& inSessionID);

  // Erases the keys from the plain data (never from the privacy data); a key that is absent is reported.
  void RemoveData(const std::vector<std::string>& keys);

  ZORVAPPSUPPORT_API const DataMap& GetData() const;
  const DataMap& GetPrivacyData() const;
  ZORVAPPSUPPORT_API SDMEventPriority GetEventPriority() const;
  ZORVAPPSUPPORT_API void SetEventPriority(SDMEventPriority priority);

  ZORVAPPSUPPORT_API static zorvcore::UTF8String GetSDMDataNoneMagicValue();
  ZORVAPPSUPPORT_API static zorvcore::UTF8String GetSDMDataCustomMagicValue();
  ZORVAPPSUPPORT_API static zorvcore::UTF8String GetSDMDataMultipleMagicValue();
  ZORVAPPSUPPORT_API static zorvcore::UTF8String GetSDMDataNotApplicableMagicValue();
  ZORVAPPSUPPORT_API static zorvcore::UTF8String GetSDMDataUnknownMagicValue();

  // The eight client keys ("event.category", "source.name", "source.version", "source.platform",
  // "event.language", "event.build", "source.os_version", "event.device_guid"), each added only when absent.
  // `globals` null means the built-in provider, the client identity (its keys are made again only when the
  // identity changed). Throws sdm_incorrect_format_error on a product code shorter than three characters or a
  // client version without a period; with `globals`, keys added before the throw stay.
  ZORVAPPSUPPORT_API static void AddCommonMetadata(DataMap& data, SDMProverbialBit bit,
                                                   const mock::IZORVCoreGlobals* globals);
  ZORVAPPSUPPORT_API void AddCommonMetadata(SDMProverbialBit bit);

  // Adds, under the same key and only when absent, the salted SHA-256 (upper-case hex) of every private
  // value; an empty private value is added empty. With `inMorvexIDP0` the user id joins the digest.
  // Throws "!salt.empty()" when no salt can be had, and "inMorvexIDP0 && !inMorvexIDP0->empty()" at the
  // first non-empty private value when the given user id is empty.
  void ObfuscatePrivacyData(const std::string* inMorvexIDP0);

 private:
  // Integers in decimal, double with 17 and float with 12 significant digits, bool as "true"/"false".
  template <SDMTypedValue T>
  static zorvcore::UTF8String TypedText(T value) {
    if constexpr (std::same_as<T, bool>) {
      return BooleanText(value);
    } else if constexpr (std::same_as<T, float>) {
      return FloatText(value);
    } else if constexpr (std::floating_point<T>) {
      return DoubleText(static_cast<double>(value));
    } else if constexpr (std::signed_integral<T>) {
      return SignedText(value);
    } else {
      return UnsignedText(value);
    }
  }
  static zorvcore::UTF8String SignedText(long long value);
  static zorvcore::UTF8String UnsignedText(unsigned long long value);
  static zorvcore::UTF8String DoubleText(double value);
  static zorvcore::UTF8String FloatText(float value);
  static zorvcore::UTF8String BooleanText(bool value);

  void InsertData(const std::string& fullKey, const zorvcore::UTF8String& value, SDMDataPrivacy privacy);

  DataMap m_data;
  DataMap m_privatedata;
  SDMEventPriority m_priority = kNormal;
};

// A non-empty text of ASCII lower-case letters, digits and underscores holding at least one letter.
ZORVAPPSUPPORT_API bool SDMIsLowerSnakeCase(const char* text);
// The same, with periods also allowed.
ZORVAPPSUPPORT_API bool SDMIsLowerSnakeCaseWithPeriod(const char* text);

// The local time now as "YYYY-MM-DDTHH:MM:SS.mmm" followed by the UTC offset ("+0100").
zorvcore::UTF8String GetSDMTimestamp();

namespace sdm {
// "content.type" = type, as plain data.
ZORVAPPSUPPORT_API void AddContentType(SDMEvent& event, const zorvcore::UTF8String& type);
// "ui.path_to_access" = path, as plain data.
ZORVAPPSUPPORT_API void AddUIPathToAccess(SDMEvent& event, const zorvcore::UTF8String& path);
}  // namespace sdm

}  // namespace zorvappsupport::analytics
