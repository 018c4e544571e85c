#pragma once
// Guid: a 16-byte identifier. The default value is the nil Guid (all zero bytes). Text form: 36 characters,
// the bytes in order as hexadecimal digits grouped 8-4-4-4-12, lower case unless asked otherwise; the nil Guid
// prints as "00000000-0000-0000-0000-000000000000". Guids order by their bytes, compared as unsigned from the
// first.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string_view>

#include <zorvcore/Strings.h>

namespace zorvcore::utility {

class Guid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;
  static constexpr std::size_t kGuidStringLength = 36;

  constexpr Guid() noexcept = default;
  constexpr explicit Guid(const Bytes& bytes) noexcept : mBytes(bytes) {}

  // A random (version 4) Guid from the system's cryptographic random source.
  static Guid CreateUnique();
  // Reads the 36-character text form in either case, optionally within braces; nothing else is accepted.
  static std::optional<Guid> FromString(std::string_view text);
  static std::optional<Guid> FromString(UTF8StringView text) { return FromString(AsStringView(text)); }

  bool IsNil() const noexcept { return mBytes == Bytes{}; }
  const Bytes& GetBytes() const noexcept { return mBytes; }
  const std::uint8_t* data() const noexcept { return mBytes.data(); }
  static constexpr std::size_t size() noexcept { return 16; }

  UTF8String AsUTF8String(bool upperCase = false) const;
  StdString AsStdString(bool upperCase = false) const;

  friend constexpr bool operator==(const Guid&, const Guid&) noexcept = default;
  friend constexpr std::strong_ordering operator<=>(const Guid&, const Guid&) noexcept = default;

 private:
  Bytes mBytes{};
};

// Writes the lower-case text form.
std::ostream& operator<<(std::ostream& stream, const Guid& guid);

}  // namespace zorvcore::utility

namespace zorvcore {
using utility::Guid;
}

template <>
struct std::hash<zorvcore::utility::Guid> {
  std::size_t operator()(const zorvcore::utility::Guid& guid) const noexcept;
};
