#include "zorvappsupport/analytics/SDMEvent.h"

#include <zorvcore/Clock.h>
#include <zorvcore/Guid.h>
#include <zorvcore/Sha256.h>
#include <zorvcore/Strings.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <sstream>

#include "zorvappsupport/analytics/SDMCommonMetadata.h"
#include "zorvappsupport/analytics/SDMMachineID.h"
#include "zorvappsupport/analytics/src/SDMAssert.h"

namespace zorvappsupport::analytics {
namespace {

using zorvcore::UTF8String;
using zorvcore::UTF8StringView;
using namespace zorvcore::literals;

// The exception's message is the text of the failed check, so callers see which condition was
// broken.
void Require(bool check, const char* failedCheckText) {
  if (!check) throw sdm_incorrect_format_error(failedCheckText);
}

// Compares the text with its own lower-cased form, so characters without case pass: "menu-2" is
// accepted and "Menu" is not.
bool IsLowerCase(const char* text) {
  const zorvcore::UTF16String original = zorvcore::Std8ToUTF16String(text);
  return zorvcore::string::LowerCase(original) == original;
}

// Needs at least one letter a to z: "a_1" passes, "_1" does not, and "a.b" passes only with
// allowPeriod. Null and empty text fail here, so callers need no null check of their own.
bool IsSnakeCase(const char* text, bool allowPeriod) {
  if (text == nullptr || *text == '\0') return false;
  bool hasLetter = false;
  for (const char* p = text; *p != '\0'; ++p) {
    const char c = *p;
    if (c >= 'a' && c <= 'z') {
      hasLetter = true;
    } else if (!((c >= '0' && c <= '9') || c == '_' || (allowPeriod && c == '.'))) {
      return false;
    }
  }
  return hasLetter;
}

// The buffer must hold the longest text the four callers make: 20 characters for a 64-bit integer
// and 24 for a double such as -1.7976931348623157e+308. A longer format would make length exceed
// the buffer.
UTF8String Printed(const char* format, auto... values) {
  char buffer[64];
  const int length = std::snprintf(buffer, sizeof buffer, format, values...);
  return UTF8String(reinterpret_cast<const zorvcore::UTF8Char*>(buffer), static_cast<std::size_t>(length));
}

}  // namespace

SDMEvent::SDMEvent(const char* inWorkflowP, const char* inSubcategoryP, const char* inTypeP, const char* inSubtypeP,
                   SDMErrorHandlingPolicy /*policy: every policy throws*/) {
  // The null checks must come before the strlen calls, which need a real string.
  Require(inWorkflowP != nullptr, "inWorkflowP != NULL");
  Require(inSubcategoryP != nullptr, "inSubcategoryP != NULL");
  Require(inTypeP != nullptr, "inTypeP != NULL");
  Require(inSubtypeP != nullptr, "inSubtypeP != NULL");
  // A name needs two or more bytes: "a" is refused and "ab" passes.
  Require(std::strlen(inWorkflowP) > 1, "strlen(inWorkflowP) > 1");
  Require(std::strlen(inSubcategoryP) > 1, "strlen(inSubcategoryP) > 1");
  Require(std::strlen(inTypeP) > 1, "strlen(inTypeP) > 1");
  Require(std::strlen(inSubtypeP) > 1, "strlen(inSubtypeP) > 1");
  // Only type and subtype must be lower case; workflow and subcategory may contain capitals.
  Require(IsLowerCase(inTypeP),
          "zorvcore::string::LowerCase(zorvcore::string::Std8ToUTF16String(inTypeP)) == "
          "zorvcore::string::Std8ToUTF16String(inTypeP)");
  Require(IsLowerCase(inSubtypeP),
          "zorvcore::string::LowerCase(zorvcore::string::Std8ToUTF16String(inSubtypeP)) == "
          "zorvcore::string::Std8ToUTF16String(inSubtypeP)");

  m_data.emplace("event.workflow", zorvcore::Std8ToUTF8String(inWorkflowP));
  m_data.emplace("event.subcategory", zorvcore::Std8ToUTF8String(inSubcategoryP));
  m_data.emplace("event.type", zorvcore::Std8ToUTF8String(inTypeP));
  m_data.emplace("event.subtype", zorvcore::Std8ToUTF8String(inSubtypeP));
  // Time and GUID are taken only after every check has passed, and they belong to the event's
  // creation, not to its logging.
  m_data.emplace("event.dts_start", GetSDMTimestamp());
  m_data.emplace("event.guid", zorvcore::utility::Guid::CreateUnique().AsUTF8String());
}

UTF8String SDMEvent::SignedText(long long value) { return Printed("%lli", value); }
UTF8String SDMEvent::UnsignedText(unsigned long long value) { return Printed("%llu", value); }
// 17 significant digits are enough to read the same double back, at the price of texts such as
// 0.10000000000000001 for 0.1.
UTF8String SDMEvent::DoubleText(double value) { return Printed("%1.*lg", 17, value); }
UTF8String SDMEvent::FloatText(float value) { return Printed("%1.*lg", 12, static_cast<double>(value)); }
UTF8String SDMEvent::BooleanText(bool value) { return value ? "true"_u8 : "false"_u8; }

void SDMEvent::InsertData(const std::string& fullKey, const UTF8String& value, SDMDataPrivacy privacy) {
  (privacy == kUGCPIIObfuscated ? m_privatedata : m_data).emplace(fullKey, value);
}

// Checks scope and key, joins them and stores the value: "content" and "type" become
// "content.type". Only the key may contain periods. A bad scope or key throws before either map is
// touched.
void SDMEvent::AddSDMData(const char* scope, const char* key, const UTF8String& value, SDMDataPrivacy privacy) {
  Require(SDMIsLowerSnakeCase(scope), "SDMIsLowerSnakeCase(scope)");
  Require(SDMIsLowerSnakeCaseWithPeriod(key), "SDMIsLowerSnakeCaseWithPeriod(key)");
  const std::string fullKeyName = std::string(scope) + "." + key;
  const auto message = [&fullKeyName] {
    return "Attempting to add data with already existing key: "_u8 + zorvcore::Std8ToUTF8String(fullKeyName);
  };
  if (m_data.contains(fullKeyName)) {
    SDM_ASSERT_FROM("zorvappsupport::analytics::SDMEvent::AddSDMData", "m_data.find(fullKeyName) == m_data.end()",
                    message());
  }
  if (m_privatedata.contains(fullKeyName)) {
    SDM_ASSERT_FROM("zorvappsupport::analytics::SDMEvent::AddSDMData",
                    "m_privatedata.find(fullKeyName) == m_privatedata.end()", message());
  }
  InsertData(fullKeyName, value, privacy);
}

void SDMEvent::AddSDMDataUInt64(const char* scope, const char* key, std::uint64_t value, SDMDataPrivacy privacy) {
  AddSDMData<std::uint64_t>(scope, key, value, privacy);
}

// The marker text takes the place of a value and goes through AddSDMData, so scope and key get the
// same checks as real data.
void SDMEvent::AddSDMDataNone(const char* scope, const char* key) {
  AddSDMData(scope, key, GetSDMDataNoneMagicValue());
}
void SDMEvent::AddSDMDataCustom(const char* scope, const char* key) {
  AddSDMData(scope, key, GetSDMDataCustomMagicValue());
}
void SDMEvent::AddSDMDataUnknown(const char* scope, const char* key) {
  AddSDMData(scope, key, GetSDMDataUnknownMagicValue());
}

// Goes straight to InsertData, without the duplicate report of AddSDMData; AddValueNone does go
// through that report.
void SDMEvent::AddValue(const UTF8String& value, SDMDataPrivacy privacy) { InsertData("event.value", value, privacy); }

void SDMEvent::AddValue(const char* value, SDMDataPrivacy privacy) {
  Require(value != nullptr, "value != NULL");
  AddValue(zorvcore::Std8ToUTF8String(value), privacy);
}

void SDMEvent::AddValueNone() { AddSDMData("event", "value", GetSDMDataNoneMagicValue()); }

// A second call does not overwrite the first end time.
void SDMEvent::AddEndTimestamp() { m_data.emplace("event.dts_end", GetSDMTimestamp()); }

void SDMEvent::AddMorvexID(const zorvcore::StdString& inValue) {
  Require(inValue.find(zorvcore::StdString("@")) != zorvcore::StdString::npos,
          "inValue.find(zorvcore::StdString(\"@\")) != zorvcore::StdString::npos");
  m_data.emplace("event.user_guid", zorvcore::Std8ToUTF8String(inValue));
}

void SDMEvent::AddServiceLevel(const zorvcore::StdString& inServiceLevel) {
  if (inServiceLevel.empty()) {
    SDM_ASSERT_FROM("zorvappsupport::analytics::SDMEvent::AddServiceLevel", "!inServiceLevel.empty()", "");
  }
  m_data.emplace("user.service_level", zorvcore::Std8ToUTF8String(inServiceLevel));
}

void SDMEvent::AddSessionID(const zorvcore::StdString& inSessionID) {
  if (inSessionID.empty()) {
    SDM_ASSERT_FROM("zorvappsupport::analytics::SDMEvent::AddSessionID", "!inSessionID.empty()", "");
  }
  m_data.emplace("event.session_guid", zorvcore::Std8ToUTF8String(inSessionID));
}

// Searches m_data alone, so a key held only in m_privatedata counts as not found and is reported.
void SDMEvent::RemoveData(const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    const std::size_t numElementsErased = m_data.erase(key);
    if (numElementsErased == 0) {
      SDM_ASSERT_FROM("zorvappsupport::analytics::SDMEvent::RemoveData", "numElementsErased > 0", "");
    }
  }
}

// Both getters return references to the live maps, so later Add calls show through them.
const SDMEvent::DataMap& SDMEvent::GetData() const { return m_data; }
const SDMEvent::DataMap& SDMEvent::GetPrivacyData() const { return m_privatedata; }
SDMEventPriority SDMEvent::GetEventPriority() const { return m_priority; }
void SDMEvent::SetEventPriority(SDMEventPriority priority) { m_priority = priority; }

UTF8String SDMEvent::GetSDMDataNoneMagicValue() { return "no-value"_u8; }
UTF8String SDMEvent::GetSDMDataCustomMagicValue() { return "custom-value"_u8; }
UTF8String SDMEvent::GetSDMDataMultipleMagicValue() { return "multiple-values"_u8; }
UTF8String SDMEvent::GetSDMDataNotApplicableMagicValue() { return "not-applicable"_u8; }
UTF8String SDMEvent::GetSDMDataUnknownMagicValue() { return "unknown-value"_u8; }

// Fills the map it is given, taking the client data from globals when present and from the current
// client otherwise. Without a machine id the failure is reported and the map keeps the client data
// but gets no "event.device_guid".
void SDMEvent::AddCommonMetadata(DataMap& data, SDMProverbialBit bit, const mock::IZORVCoreGlobals* globals) {
  if (globals != nullptr) {
    AddClientCommonMetadata(data, bit, *globals);
  } else {
    AddCurrentClientCommonMetadata(data, bit);
  }
  const UTF8String machineID = GetCachedMachineID(false);
  if (machineID.empty()) {
    SDM_ASSERT_FROM("zorvappsupport::analytics::SDMEvent::AddCommonMetadata", "!machineID.empty()", "");
    return;
  }
  data.emplace("event.device_guid", machineID);
}

void SDMEvent::AddCommonMetadata(SDMProverbialBit bit) { AddCommonMetadata(m_data, bit, nullptr); }

// Writes each private entry into m_data under the same key and leaves m_privatedata as it was.
// Without a salt it throws before handling any entry. A second call skips the entries that already
// have a digest.
void SDMEvent::ObfuscatePrivacyData(const std::string* inMorvexIDP0) {
  const UTF8String salt = GetCachedMachineID(true);
  Require(!salt.empty(), "!salt.empty()");
  for (const auto& [key, value] : m_privatedata) {
    // An empty value stays empty and is not hashed, so it can still be told apart from real data.
    if (value.empty()) {
      m_data.emplace(key, UTF8String());
      continue;
    }
    // A null user id means hashing without one, but an empty id throws. The check is reached only
    // for a non-empty value, and entries handled earlier stay in m_data.
    Require(inMorvexIDP0 == nullptr || !inMorvexIDP0->empty(), "inMorvexIDP0 && !inMorvexIDP0->empty()");
    if (m_data.contains(key)) continue;
    // The value up to its first NUL, the salt, then the user id.
    zorvcore::utility::Sha256 digest;
    // The order of the three updates is part of the result: changing it gives the same value a
    // different digest, which no longer matches earlier ones.
    digest.Update(UTF8StringView(value.c_str()));
    digest.Update(UTF8StringView(salt));
    if (inMorvexIDP0 != nullptr) digest.Update(std::string_view(*inMorvexIDP0));
    m_data.emplace(key, zorvcore::utility::DigestToHexUTF8String(digest.Digest(), true));
  }
}

bool SDMIsLowerSnakeCase(const char* text) { return IsSnakeCase(text, false); }
bool SDMIsLowerSnakeCaseWithPeriod(const char* text) { return IsSnakeCase(text, true); }

UTF8String GetSDMTimestamp() {
  const auto now = zorvcore::utility::GetSystemTimePoint();
  const auto sinceEpoch = now.time_since_epoch();
  // Rounding down, not toward zero, keeps the milliseconds within 0 to 999 before the epoch too:
  // -1 ms gives second -1 and 999 ms.
  const std::time_t seconds = static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(sinceEpoch).count());
  const auto milliseconds =
      std::chrono::floor<std::chrono::milliseconds>(sinceEpoch).count() - std::int64_t{seconds} * 1000;
  std::tm local{};
  ::localtime_r(&seconds, &local);
  std::ostringstream text;
  // The width and fill pad the milliseconds to three digits, so 42 is written as .042; without
  // them it would read as .42.
  text << std::put_time(&local, "%FT%T.") << std::setw(3) << std::setfill('0') << milliseconds
       << std::put_time(&local, "%z");
  return zorvcore::Std8ToUTF8String(text.str());
}

namespace sdm {
namespace {
const char* const kContentScope = "content";
const char* const kUIScope = "ui";
}  // namespace

// Both helpers use AddSDMData with a fixed scope, giving the keys "content.type" and
// "ui.path_to_access".
void AddContentType(SDMEvent& event, const UTF8String& type) { event.AddSDMData(kContentScope, "type", type); }
void AddUIPathToAccess(SDMEvent& event, const UTF8String& path) { event.AddSDMData(kUIScope, "path_to_access", path); }
}  // namespace sdm

}  // namespace zorvappsupport::analytics
