/*
 * Converts between raw bytes and Base64 text in the standard and URL-safe alphabets. The encoder
 * chooses the alphabet by flag and pads only standard text. The decoder takes both alphabets
 * through a single table built at compile time, treats padding as optional, and answers malformed
 * text with an empty string and a false flag.
 */
#include <zorvcore/Base64.h>

#include <array>

namespace zorvcore::utility {

namespace {

constexpr char kStandardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURLSafeAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::int8_t kInvalid = -1;

// Value of each byte in either alphabet, kInvalid for every other byte ("=" included).
constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  table.fill(kInvalid);
  for (std::int8_t value = 0; value < 64; ++value) {
    table[static_cast<unsigned char>(kStandardAlphabet[value])] = value;
    table[static_cast<unsigned char>(kURLSafeAlphabet[value])] = value;
  }
  return table;
}

constexpr std::array<std::int8_t, 256> kDecodeTable = MakeDecodeTable();

UTF8String Fail(bool* success) {
  // Empty input also decodes to an empty string, so the flag is what tells failure from success.
  if (success != nullptr) *success = false;
  return {};
}

}  // namespace

UTF8String EncodeBinaryDataToUTF8String(const void* data, std::size_t size, bool urlSafe) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  const char* alphabet = urlSafe ? kURLSafeAlphabet : kStandardAlphabet;
  UTF8String text;
  // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
  text.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    // Bytes 1, 2, 3 form 0x010203, which splits into 0, 16, 8, 3 and gives "AQID".
    const std::uint32_t group = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) text.push_back(static_cast<UTF8Char>(alphabet[(group >> shift) & 0x3F]));
  }
  const std::size_t rest = size - i;
  if (rest > 0) {
    // Missing bytes count as zero: a single 0xFF yields 63 and 48, so "/w==", or "_w" when
    // URL-safe.
    const std::uint32_t group = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
    text.push_back(static_cast<UTF8Char>(alphabet[(group >> 18) & 0x3F]));
    text.push_back(static_cast<UTF8Char>(alphabet[(group >> 12) & 0x3F]));
    if (rest == 2) text.push_back(static_cast<UTF8Char>(alphabet[(group >> 6) & 0x3F]));
    if (!urlSafe) text.append(rest == 2 ? 1 : 2, '=');
  }
  return text;
}

UTF8String DecodeBinaryDataFromUTF8String(UTF8StringView text, bool* success) {
  // Padding, when present, completes the last group of four.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // "QQ==" and "QQ" are accepted, "QQ=" is not.
  if (padding > 0 && text.size() % 4 != 0) return Fail(success);
  const UTF8StringView digits = text.substr(0, text.size() - padding);
  // One leftover digit carries 6 bits, too few for a byte.
  if (digits.size() % 4 == 1) return Fail(success);

  UTF8String bytes;
  bytes.reserve(digits.size() / 4 * 3 + 2);
  std::uint32_t group = 0;
  int bits = 0;
  for (const UTF8Char c : digits) {
    const std::int8_t value = kDecodeTable[c];
    if (value == kInvalid) return Fail(success);
    group = (group << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    // Old bits stay in group and are masked off. After "AQ" there are 12 bits: 16 >> 4 gives byte
    // 1, and the last 4 bits are ignored, so "AR" decodes the same.
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<UTF8Char>((group >> bits) & 0xFF));
    }
  }
  if (success != nullptr) *success = true;
  return bytes;
}

}  // namespace zorvcore::utility
