// Base64 in both alphabets, with and without padding, and the rejection of text that is not Base64.
#include <gtest/gtest.h>

#include <zorvcore/Base64.h>

namespace {

using namespace zorvcore;
using namespace zorvcore::utility;

// One row gives the same bytes in three forms. For example FB FF BF splits into the six-bit values
// 62, 63, 62, 63, the two digits on which the alphabets differ: "+/+/" against "-_-_".
struct Vector {
  const char* bytes;
  const char* standard;
  const char* urlSafe;
};

// RFC 4648 test vectors plus bytes that differ between the alphabets.
const Vector kVectors[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xFB\xFF\xBF", "+/+/", "-_-_"},
    {"\x14\xFB\x9C\x03\xD9\x7E", "FPucA9l+", "FPucA9l-"},
    {"\x14\xFB\x9C\x03\xD9", "FPucA9k=", "FPucA9k"},
};

TEST(Base64, EncodesBothAlphabets) {
  for (const Vector& v : kVectors) {
    const std::string bytes(v.bytes);
    // The default form uses the standard alphabet with padding; passing true selects the URL-safe
    // one and drops the padding.
    EXPECT_EQ(EncodeBinaryDataToUTF8String(bytes), Std8ToUTF8String(v.standard)) << v.standard;
    EXPECT_EQ(EncodeBinaryDataToUTF8String(bytes, true), Std8ToUTF8String(v.urlSafe)) << v.urlSafe;
  }
  // The table's C strings end at the first zero byte, so zeros need a buffer with a length. 00 00
  // 01 gives the digits 0, 0, 0, 1, hence "AAAB".
  const unsigned char withNul[] = {0x00, 0x00, 0x01};
  EXPECT_EQ(EncodeBinaryDataToUTF8String(withNul, sizeof(withNul)), "AAAB"_u8);
}

TEST(Base64, DecodesEitherAlphabetWithOrWithoutPadding) {
  for (const Vector& v : kVectors) {
    const UTF8String expected = Std8ToUTF8String(v.bytes);
    for (const char* text : {v.standard, v.urlSafe}) {
      bool ok = false;
      EXPECT_EQ(DecodeBinaryDataFromUTF8String(text, &ok), expected) << text;
      EXPECT_TRUE(ok) << text;
    }
  }
  // Standard digits without their padding, as a token segment may come.
  bool ok = false;
  // Ten digits carry 60 bits: seven whole bytes and four spare bits.
  EXPECT_EQ(DecodeBinaryDataFromUTF8String("eyJhIjoxfQ", &ok), "{\"a\":1}"_u8);
  EXPECT_TRUE(ok);
}

TEST(Base64, RejectsGarbage) {
  // The list covers a digit left over (one digit holds only six bits), wrong or misplaced padding,
  // white space and characters outside both alphabets.
  for (const char* text : {"Z", "Zm9vY", "Zg=", "Zg===", "=", "==", "Z===", "Zm=9", "Zm9v\n", " Zm9v", "Zm9v!",
                           "Zm 9v", "Zm9vYg=A", "Zm9v====", "\xC3\xA9\xC3\xA9"}) {
    // The flag starts as true so that the decoder has to clear it. An empty result alone proves
    // nothing, because empty text decodes to empty bytes successfully.
    bool ok = true;
    EXPECT_TRUE(DecodeBinaryDataFromUTF8String(text, &ok).empty()) << text;
    EXPECT_FALSE(ok) << text;
  }
  EXPECT_TRUE(DecodeBinaryDataFromUTF8String("%%%%").empty());  // the flag is optional
}

TEST(Base64, RoundTripsEveryByteValue) {
  UTF8String bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<UTF8Char>(i));
  // The lengths cover every remainder by three, which decides the padding: 255 leaves 0, 256
  // leaves 1 and 254 leaves 2.
  for (std::size_t length : {0u, 1u, 2u, 3u, 254u, 255u, 256u}) {
    const UTF8String slice = bytes.substr(0, length);
    for (bool urlSafe : {false, true}) {
      bool ok = false;
      EXPECT_EQ(DecodeBinaryDataFromUTF8String(EncodeBinaryDataToUTF8String(slice, urlSafe), &ok), slice);
      EXPECT_TRUE(ok);
    }
  }
}

}  // namespace
