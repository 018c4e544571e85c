/*
 * Converts between engine byte strings and UTF-16, and checks for strict UTF-8. ReadSequence
 * serves both DecodeEngineString and IsValidUTF8, but decoding lets surrogates through as
 * three-byte sequences while validation refuses them. EncodeEngineString writes each UTF-16 unit
 * by itself, so a character above 0xFFFF becomes two three-byte sequences, which the decoder joins
 * into a pair again.
 */
#include "zorvscripting/ScriptText.h"

#include <cstdint>

namespace zorvscripting::text {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }
bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// One sequence starting at `bytes[index]`: its code point (kBad for a malformed one) and its length; a
// malformed sequence is as long as its lead byte and the continuation bytes that fit before the fault.
constexpr char32_t kBad = 0xFFFFFFFF;
struct Sequence {
  char32_t codePoint;
  std::size_t length;
};

Sequence ReadSequence(std::string_view bytes, std::size_t index, bool allowSurrogates) {
  const auto lead = static_cast<unsigned char>(bytes[index]);
  if (lead < 0x80) return {lead, 1};
  std::size_t continuations = 0;
  char32_t codePoint = 0;
  // Smallest code point that needs this many bytes; a lower result is an overlong form, such as E0
  // 80 80, which works out to 0.
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
    codePoint = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    codePoint = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    codePoint = lead & 0x07;
    minimum = 0x10000;
  } else {
    // Stray continuation bytes land here, as do C0 and C1, which could only start overlong forms,
    // and leads above F4, which would pass 0x10FFFF.
    return {kBad, 1};
  }
  for (std::size_t i = 1; i <= continuations; ++i) {
    if (index + i >= bytes.size() || !IsContinuation(static_cast<unsigned char>(bytes[index + i]))) {
      // The byte that broke the sequence is not counted, so it is read again as a new lead: E2 82
      // 41 gives a malformed length of 2, and 41 then decodes as a letter.
      return {kBad, i};
    }
    codePoint = (codePoint << 6) | (static_cast<unsigned char>(bytes[index + i]) & 0x3F);
  }
  const std::size_t length = continuations + 1;
  if (codePoint < minimum || codePoint > 0x10FFFF) return {kBad, length};
  if (!allowSurrogates && (IsHighSurrogate(codePoint) || IsLowSurrogate(codePoint))) return {kBad, length};
  return {codePoint, length};
}

}  // namespace

zorvcore::UTF16String DecodeEngineString(std::string_view bytes) {
  zorvcore::UTF16String decoded;
  // One unit per byte is the upper bound, since even a four-byte sequence yields just two units.
  decoded.reserve(bytes.size());
  bool pendingHigh = false;
  char16_t high = 0;
  for (std::size_t index = 0; index < bytes.size();) {
    const Sequence sequence = ReadSequence(bytes, index, true);
    index += sequence.length;
    const char32_t codePoint = sequence.codePoint;
    // A held high surrogate is written only together with its low partner. Otherwise it becomes
    // one replacement character, and the current sequence still goes through the checks below,
    // where it may be held in turn.
    if (pendingHigh) {
      pendingHigh = false;
      if (IsLowSurrogate(codePoint)) {
        decoded.push_back(high);
        decoded.push_back(static_cast<char16_t>(codePoint));
        continue;
      }
      decoded.push_back(kReplacement);
    }
    // kBad has to be caught before the test for 0x10000, which its large value would pass.
    if (codePoint == kBad || IsLowSurrogate(codePoint)) {
      decoded.push_back(kReplacement);
    } else if (IsHighSurrogate(codePoint)) {
      pendingHigh = true;
      high = static_cast<char16_t>(codePoint);
    } else if (codePoint >= 0x10000) {
      // For 0x1F600 the offset is 0xF600, which splits into 0xD83D and 0xDE00.
      const char32_t offset = codePoint - 0x10000;
      decoded.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
      decoded.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
    } else {
      decoded.push_back(static_cast<char16_t>(codePoint));
    }
  }
  // The input ended while a high surrogate was still waiting for its partner.
  if (pendingHigh) decoded.push_back(kReplacement);
  return decoded;
}

std::string EncodeEngineString(std::u16string_view text) {
  std::string encoded;
  encoded.reserve(text.size());
  for (const char16_t unit : text) {
    if (unit < 0x80) {
      encoded.push_back(static_cast<char>(unit));
    } else if (unit < 0x800) {
      encoded.push_back(static_cast<char>(0xC0 | (unit >> 6)));
      encoded.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    } else {
      // Surrogates take this branch as well: 0xD83D becomes ED A0 BD.
      encoded.push_back(static_cast<char>(0xE0 | (unit >> 12)));
      encoded.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
      encoded.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    }
  }
  return encoded;
}

bool IsValidUTF8(std::string_view bytes) {
  for (std::size_t index = 0; index < bytes.size();) {
    const Sequence sequence = ReadSequence(bytes, index, false);
    if (sequence.codePoint == kBad) return false;
    index += sequence.length;
  }
  return true;
}

}  // namespace zorvscripting::text
