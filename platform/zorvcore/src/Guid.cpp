#include <zorvcore/Guid.h>

#include <openssl/rand.h>

#include <cstring>
#include <stdexcept>

namespace zorvcore::utility {

namespace {

// Offsets of the dashes in the text form.
constexpr bool IsDashPosition(std::size_t position) {
  return position == 8 || position == 13 || position == 18 || position == 23;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Guid Guid::CreateUnique() {
  Bytes bytes;
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("Guid::CreateUnique: the random source failed");
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return Guid(bytes);
}

std::optional<Guid> Guid::FromString(std::string_view text) {
  if (text.size() == kGuidStringLength + 2 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, kGuidStringLength);
  }
  if (text.size() != kGuidStringLength) return std::nullopt;
  Bytes bytes;
  std::size_t byte = 0;
  for (std::size_t position = 0; position < text.size(); ++position) {
    if (IsDashPosition(position)) {
      if (text[position] != '-') return std::nullopt;
      continue;
    }
    const int high = HexDigitValue(text[position]);
    const int low = HexDigitValue(text[++position]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return Guid(bytes);
}

StdString Guid::AsStdString(bool upperCase) const {
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  StdString text;
  text.reserve(kGuidStringLength);
  for (std::size_t byte = 0; byte < mBytes.size(); ++byte) {
    if (IsDashPosition(text.size())) text.push_back('-');
    text.push_back(digits[mBytes[byte] >> 4]);
    text.push_back(digits[mBytes[byte] & 0x0F]);
  }
  return text;
}

UTF8String Guid::AsUTF8String(bool upperCase) const { return Std8ToUTF8String(AsStdString(upperCase)); }

std::ostream& operator<<(std::ostream& stream, const Guid& guid) { return stream << guid.AsStdString(); }

}  // namespace zorvcore::utility

std::size_t std::hash<zorvcore::utility::Guid>::operator()(const zorvcore::utility::Guid& guid) const noexcept {
  std::uint64_t first;
  std::uint64_t second;
  std::memcpy(&first, guid.data(), sizeof(first));
  std::memcpy(&second, guid.data() + sizeof(first), sizeof(second));
  return static_cast<std::size_t>(first ^ (second * 0x9E3779B97F4A7C15ull + (first << 6) + (first >> 2)));
}
