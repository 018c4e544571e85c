#pragma once
// ImmutableString: an interned, immutable text.
// Every text is stored once per process; equal texts share that storage and its address never changes while the
// process lives. Equality, ordering and hashing are by that address: two values are equal exactly when they hold
// the same text, and the order of a set of them follows their addresses, not the alphabet (it is stable within a
// process). Copies are a pointer copy. Creation is thread-safe and may run during static initialization.
// The text may hold any bytes, NUL included; c_str() is always NUL-terminated.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include <zorvcore/Strings.h>

namespace zorvcore::utility {

class ImmutableString {
 public:
  // The empty text.
  ImmutableString() noexcept;
  explicit ImmutableString(std::string_view text);
  explicit ImmutableString(const char* text) : ImmutableString(std::string_view(text)) {}
  explicit ImmutableString(const std::string& text) : ImmutableString(std::string_view(text)) {}
  explicit ImmutableString(UTF8StringView text) : ImmutableString(zorvcore::AsStringView(text)) {}
  explicit ImmutableString(const UTF8String& text) : ImmutableString(UTF8StringView(text)) {}
  explicit ImmutableString(std::u16string_view text);

  static ImmutableString Create(std::string_view text) { return ImmutableString(text); }
  static ImmutableString Create(const char* text) { return ImmutableString(std::string_view(text)); }
  static ImmutableString Create(UTF8StringView text) { return ImmutableString(text); }
  static ImmutableString Create(std::u16string_view text) { return ImmutableString(text); }

  // The interned characters; stable for the life of the process.
  const char* data() const noexcept { return mData; }
  const char* c_str() const noexcept { return mData; }
  std::size_t size() const noexcept;
  std::size_t length() const noexcept { return size(); }
  bool empty() const noexcept { return size() == 0; }

  std::string_view AsStringView() const noexcept { return {mData, size()}; }
  UTF8StringView AsUTF8View() const noexcept { return zorvcore::AsUTF8View(AsStringView()); }
  UTF8String ToUTF8String() const { return UTF8String(AsUTF8View()); }
  StdString ToStdString() const { return StdString(AsStringView()); }
  UTF16String ToUTF16String() const { return UTF8to16(AsUTF8View()); }

  // How many distinct texts the process holds interned (never fewer later): a measure of what interning keeps.
  static std::size_t GetInternedCount();
  // Whether `text` is held interned, without interning it: for checks that a text (a secret) never was.
  static bool IsInterned(std::string_view text);

  // Compares the texts byte by byte (as unsigned); answers 0 exactly when both are the same interned text.
  int Compare(const ImmutableString& other) const noexcept;

  friend bool operator==(const ImmutableString& a, const ImmutableString& b) noexcept { return a.mData == b.mData; }
  friend std::strong_ordering operator<=>(const ImmutableString& a, const ImmutableString& b) noexcept {
    return reinterpret_cast<std::uintptr_t>(a.mData) <=> reinterpret_cast<std::uintptr_t>(b.mData);
  }

 private:
  const char* mData;
};

std::ostream& operator<<(std::ostream& stream, const ImmutableString& text);

}  // namespace zorvcore::utility

namespace zorvcore {
using utility::ImmutableString;
}

template <>
struct std::hash<zorvcore::utility::ImmutableString> {
  std::size_t operator()(const zorvcore::utility::ImmutableString& text) const noexcept {
    return std::hash<const void*>()(text.data());
  }
};
