/*
 * Wraps one immutable text so that narrow and UTF-8 strings convert to it implicitly, and hands it
 * back as a view or a copy.
 */
#pragma once
// StringValue: the text kind of a DictionaryValue, held as an interned ImmutableString.

#include <string_view>

#include <zorvcore/ImmutableString.h>
#include <zorvcore/Strings.h>

namespace zorvcore::utility {

class StringValue {
 public:
  StringValue() = default;
  StringValue(const ImmutableString& text) : mText(text) {}
  StringValue(std::string_view text) : mText(text) {}
  // Without this overload a literal would be ambiguous, since it converts equally well to
  // std::string_view and std::string.
  StringValue(const char* text) : mText(text) {}
  StringValue(const std::string& text) : mText(text) {}
  StringValue(UTF8StringView text) : mText(text) {}
  StringValue(const UTF8String& text) : mText(text) {}

  const ImmutableString& GetImmutableString() const noexcept { return mText; }
  UTF8String ToUTF8String() const { return mText.ToUTF8String(); }
  // The view does not own its bytes; ToUTF8String returns a string that does.
  std::string_view AsStringView() const noexcept { return mText.AsStringView(); }
  UTF8StringView AsUTF8View() const noexcept { return mText.AsUTF8View(); }
  bool empty() const noexcept { return mText.empty(); }

  // Compares mText alone, by ImmutableString's own equality; the compiler derives != from it.
  friend bool operator==(const StringValue&, const StringValue&) noexcept = default;

 private:
  ImmutableString mText;
};

}  // namespace zorvcore::utility
