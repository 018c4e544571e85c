// Guid text form, parsing, order, hashing and uniqueness.
#include <gtest/gtest.h>

#include <zorvcore/Guid.h>

#include <set>
#include <sstream>
#include <unordered_set>

namespace {

using zorvcore::utility::Guid;
using namespace zorvcore::literals;

// The half-bytes count up from 0 to F and back down, so a swapped byte or group shows in the text.
constexpr Guid::Bytes kSample = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};

TEST(Guid, NilPrintsZeros) {
  const Guid nil;
  EXPECT_TRUE(nil.IsNil());
  EXPECT_EQ(nil.AsUTF8String(), "00000000-0000-0000-0000-000000000000"_u8);
  EXPECT_EQ(nil.AsUTF8String().size(), Guid::kGuidStringLength);
}

TEST(Guid, PrintsBytesInOrder) {
  const Guid guid(kSample);
  // The bytes print in storage order, with no byte swapping inside the groups: 01 23 45 67 becomes
  // "01234567".
  EXPECT_EQ(guid.AsStdString(), "01234567-89ab-cdef-fedc-ba9876543210");
  EXPECT_EQ(guid.AsUTF8String(true), "01234567-89AB-CDEF-FEDC-BA9876543210"_u8);
  std::ostringstream stream;
  stream << guid;
  EXPECT_EQ(stream.str(), guid.AsStdString());
}

TEST(Guid, ParsesItsTextForms) {
  const Guid guid(kSample);
  for (const char* text : {"01234567-89ab-cdef-fedc-ba9876543210", "01234567-89AB-CDEF-FEDC-BA9876543210",
                           "{01234567-89ab-cdef-fedc-ba9876543210}"}) {
    EXPECT_EQ(Guid::FromString(text), guid) << text;
  }
  const Guid unique = Guid::CreateUnique();
  EXPECT_EQ(Guid::FromString(unique.AsUTF8String()), unique);
  EXPECT_EQ(Guid::FromString(unique.AsUTF8String(true)), unique);
}

TEST(Guid, RejectsMalformedText) {
  // Each text breaks one rule: length, hyphen positions, separator, hex digits or the closing
  // brace. Some have the correct 36 characters, so a length check alone would not reject them.
  for (const char* text : {"", "01234567-89ab-cdef-fedc-ba987654321", "01234567-89ab-cdef-fedc-ba98765432100",
                           "0123456789ab-cdef-fedc-ba9876543210-", "01234567_89ab-cdef-fedc-ba9876543210",
                           "0123456g-89ab-cdef-fedc-ba9876543210", "{01234567-89ab-cdef-fedc-ba9876543210",
                           "01234567-89ab-cdef-fedc-ba98765432 0"}) {
    EXPECT_FALSE(Guid::FromString(text).has_value()) << text;
  }
}

TEST(Guid, OrdersByUnsignedBytesFromTheFirst) {
  Guid::Bytes low{}, high{};
  // The order must be decided by the first byte, 00 against 80, and not by the last. As a signed
  // byte 80 would be -128 and sort below zero, so this also catches signed comparison.
  low[15] = 0xFF;
  high[0] = 0x80;
  EXPECT_LT(Guid(low), Guid(high));
  EXPECT_LT(Guid(), Guid(low));
  const std::set<Guid> ordered{Guid(high), Guid(low), Guid()};
  EXPECT_EQ(*ordered.begin(), Guid());
  EXPECT_EQ(*ordered.rbegin(), Guid(high));
}

TEST(Guid, UniqueGuidsDifferAndCarryVersionFour) {
  std::unordered_set<Guid> seen;
  for (int i = 0; i < 1000; ++i) {
    const Guid guid = Guid::CreateUnique();
    EXPECT_EQ(guid.GetBytes()[6] >> 4, 4);
    // The mask keeps the two top bits, which must be binary 10; the other six are free, so the
    // byte lies between 80 and BF.
    EXPECT_EQ(guid.GetBytes()[8] & 0xC0, 0x80);
    seen.insert(guid);
  }
  EXPECT_EQ(seen.size(), 1000u);
  EXPECT_EQ(std::hash<Guid>()(Guid(kSample)), std::hash<Guid>()(Guid(kSample)));
}

}  // namespace
