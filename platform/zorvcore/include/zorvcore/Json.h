#pragma once
// JSON values as trees of std::any.
//
// A JSON value is a std::any holding exactly one of these types:
//   grammar::object   members sorted by key (byte order); each member value is shared
//   grammar::array    elements in order; each element is shared
//   UTF8String        a string
//   bool              true or false
//   grammar::null     null
//   double            a number written with a fraction or an exponent, or an integer beyond 64 bits
//   std::int64_t      a negative integer
//   std::uint64_t     a non-negative integer
// The parser and the builders (AddToObject, AppendToArray) only ever store these types. An empty std::any
// is written as null.
//
// Reading a value of the wrong kind throws std::bad_any_cast; typed readers live in JsonSerializer.h.

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <zorvcore/ImmutableString.h>
#include <zorvcore/Strings.h>

namespace zorvcore::serialization {

namespace grammar {
struct null {
  friend constexpr bool operator==(null, null) { return true; }
};
using value = std::shared_ptr<std::any>;
using object = std::map<UTF8String, value>;
using array = std::vector<value>;
}  // namespace grammar

// Deepest nesting of objects and arrays that the parser accepts and the writer writes.
inline constexpr std::size_t kMaxJSONNestingDepth = 512;

// A member name in any of the platform's string types; UTF-16 names are converted to UTF-8.
class JSONKey {
 public:
  JSONKey(const char* key) : mKey(reinterpret_cast<const UTF8Char*>(key)) {}
  JSONKey(std::string_view key) : mKey(AsUTF8View(key)) {}
  JSONKey(const std::string& key) : mKey(AsUTF8View(key)) {}
  JSONKey(const UTF8Char* key) : mKey(key) {}
  JSONKey(UTF8StringView key) : mKey(key) {}
  JSONKey(const UTF8String& key) : mKey(key) {}
  JSONKey(UTF8String&& key) : mKey(std::move(key)) {}
  JSONKey(std::u16string_view key) : mKey(UTF16to8(key)) {}
  JSONKey(const UTF16String& key) : mKey(UTF16to8(key)) {}
  JSONKey(const char16_t* key) : mKey(UTF16to8(key)) {}
  JSONKey(const ImmutableString& key) : mKey(key.AsUTF8View()) {}

  const UTF8String& Text() const noexcept { return mKey; }

 private:
  UTF8String mKey;
};

// Raised by JSONParseOrThrow for text that is not JSON. The message never quotes the text.
class JSONParseError : public std::runtime_error {
 public:
  explicit JSONParseError(std::size_t byteOffset);
  // Offset of the byte at which the text stopped being JSON (0 when it was refused for its nesting depth).
  std::size_t ByteOffset() const noexcept { return mByteOffset; }

 private:
  std::size_t mByteOffset;
};

// Parses one JSON document. Gives no value (an empty pointer) for text that is not JSON, for empty text, for
// nesting deeper than kMaxJSONNestingDepth and for strings that are not valid UTF-8. Trailing NUL bytes (a
// C string's terminator counted in the length) are ignored. Never throws for bad input.
std::shared_ptr<std::any> JSONParse(const UTF8Char* text, std::size_t length);
std::shared_ptr<std::any> JSONParse(UTF8StringView text);
std::shared_ptr<std::any> JSONParse(std::string_view text);

// Like JSONParse, but text that is not JSON raises JSONParseError ("JSON not well-formed"). Text that holds no
// document at all (empty, or only white space and NULs) gives no value without raising.
std::shared_ptr<std::any> JSONParseOrThrow(const UTF8Char* text, std::size_t length);
std::shared_ptr<std::any> JSONParseOrThrow(UTF8StringView text);
std::shared_ptr<std::any> JSONParseOrThrow(std::string_view text);

// Writes a value as JSON text. Compact (no white space) unless `pretty`, which indents by two spaces.
// Object members come in key order, doubles print the shortest text that reads back exactly (with ".0" when
// they would otherwise look like integers; NaN and infinities print as null), integers print exactly.
// Strings are escaped; invalid UTF-8 in a string is written as U+FFFD. A held type outside the list above
// is reported as an assertion and written as null, as is nesting deeper than kMaxJSONNestingDepth.
// An empty pointer is written as null.
UTF8String GetJSONUTF8String(const std::any& value, bool pretty = false);
UTF8String GetJSONUTF8String(const std::shared_ptr<std::any>& value, bool pretty = false);
// The same text as UTF-16.
UTF16String GetJSONString(const std::any& value, bool pretty = false);
UTF16String GetJSONString(const std::shared_ptr<std::any>& value, bool pretty = false);

// Converts a value to the held type the tree uses: signed integers to std::int64_t, unsigned integers to
// std::uint64_t, float to double, narrow, UTF-8, UTF-16 and interned texts (strings, views, C strings,
// ImmutableString) to UTF8String,
// nullptr to grammar::null. A std::shared_ptr<std::any> is unwrapped to the value it points to. Other types
// are returned as they are.
std::any NormalizeJSONValue(std::any value);

std::any MakeJSONObject();
std::any MakeJSONArray();
bool IsJSONObject(const std::any& value);
bool IsJSONArray(const std::any& value);
// True for grammar::null and for an empty std::any.
bool IsJSONNull(const std::any& value);

// Adds a member to `object` (an empty std::any becomes an empty object first; anything else that is not an
// object throws std::bad_any_cast). The value is normalized (NormalizeJSONValue); a std::shared_ptr<std::any>
// is shared, not copied. A member of the same name is replaced, unless `keepExisting`, which leaves it.
// Returns whether the value was stored.
bool AddToObject(std::any& object, const JSONKey& key, std::any value, bool keepExisting = false);

// Appends a normalized value to `array` (an empty std::any becomes an empty array first; anything else that
// is not an array throws std::bad_any_cast).
void AppendToArray(std::any& array, std::any value);

// The member's value, or an empty pointer when the object has no such member. Throws std::bad_any_cast when
// `object` is not an object (an empty pointer counts as not an object).
std::shared_ptr<std::any> GetVariantInObject(const std::any& object, const JSONKey& key);
std::shared_ptr<std::any> GetVariantInObject(const std::shared_ptr<std::any>& object, const JSONKey& key);

// Whether `object` is an object holding the member; with `nonNullOnly` a member holding null does not count.
bool ObjectHasProperty(const std::any& object, const JSONKey& key, bool nonNullOnly = false);
bool ObjectHasProperty(const std::shared_ptr<std::any>& object, const JSONKey& key, bool nonNullOnly = false);

// Streams compact JSON text in the order of the calls, without building a tree: a member named twice is
// written twice. Commas are placed by the sink. A call out of place (a key outside an object, a value where a
// key is due, an unmatched end) is reported as an assertion and ignored.
class UTF8Sink {
 public:
  explicit UTF8Sink(oUTF8StringStream& stream);

  UTF8Sink& BeginObject();
  UTF8Sink& EndObject();
  UTF8Sink& BeginArray();
  UTF8Sink& EndArray();
  UTF8Sink& Key(const JSONKey& key);
  // Writes a whole value (normalized first): a scalar, or a tree as GetJSONUTF8String writes it.
  UTF8Sink& Value(const std::any& value);

  // True once one complete top-level value has been written and every object and array is closed.
  bool IsComplete() const noexcept;

 private:
  struct Frame {
    bool isObject;
    bool expectingKey;  // objects only: the next call must be Key or EndObject
    bool empty;         // nothing written inside yet
  };
  bool BeginValue(const char* call);
  UTF8Sink& EndContainer(bool isObject, const char* call);

  std::ostream& mStream;
  std::vector<Frame> mFrames;
  bool mTopLevelWritten = false;
};

}  // namespace zorvcore::serialization
