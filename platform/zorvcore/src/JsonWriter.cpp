/*
 * Turns a JSON tree into text, appended to a string the caller owns. Write sends scalars to
 * WriteScalar and containers to WriteObject or WriteArray, which call Write again for their
 * elements with a depth one higher. That depth limits the recursion and sets the indentation of
 * pretty output. Values the tree would not normally hold are normalized on the way, and what
 * cannot be written becomes null, so the output keeps its structure.
 */
#include "JsonWriter.h"

#include <charconv>
#include <cmath>

#include <zorvcore/Assert.h>
#include <zorvcore/JsonSerializer.h>
#include <zorvcore/TypeName.h>

namespace zorvcore::serialization {

// The depth is the number of containers around the value. Containers are written at depths 0 to
// kMaxJSONNestingDepth - 1, while scalars are written at any depth.
void JSONWriter::Write(const std::any& value, std::size_t depth) {
  const auto* object = std::any_cast<grammar::object>(&value);
  const auto* array = object ? nullptr : std::any_cast<grammar::array>(&value);
  if (!object && !array) {
    WriteScalar(value, depth);
    return;
  }
  if (depth >= kMaxJSONNestingDepth) {
    ZORV_ASSERT_MSG(depth < kMaxJSONNestingDepth,
                    "JSON value nested deeper than " << kMaxJSONNestingDepth << " levels is written as null");
    // Reached when the assert returns; null stands in for the whole container, so the surrounding
    // text stays well-formed.
    mOut += "null";
    return;
  }
  if (object) {
    WriteObject(*object, depth);
  } else {
    WriteArray(*array, depth);
  }
}

void JSONWriter::WriteObject(const grammar::object& object, std::size_t depth) {
  mOut += '{';
  bool first = true;
  for (const auto& [key, value] : object) {
    if (!first) mOut += ',';
    first = false;
    NewLine(depth + 1);
    AppendString(mOut, key);
    mOut += mPretty ? ": " : ":";
    Write(detail::ElementValue(value), depth + 1);
  }
  // An empty object stays {} even in pretty output. Otherwise the brace goes on its own line,
  // indented like the line that opened the object.
  if (!object.empty()) NewLine(depth);
  mOut += '}';
}

void JSONWriter::WriteArray(const grammar::array& array, std::size_t depth) {
  mOut += '[';
  bool first = true;
  for (const auto& element : array) {
    if (!first) mOut += ',';
    first = false;
    NewLine(depth + 1);
    Write(detail::ElementValue(element), depth + 1);
  }
  if (!array.empty()) NewLine(depth);
  mOut += ']';
}

void JSONWriter::NewLine(std::size_t depth) {
  if (!mPretty) return;
  mOut += '\n';
  // Two spaces per level: a member of the top-level object is at depth 1 and gets two, one nested
  // in it gets four.
  mOut.append(2 * depth, ' ');
}

void JSONWriter::WriteScalar(const std::any& value, std::size_t depth) {
  if (const auto* text = std::any_cast<UTF8String>(&value)) {
    AppendString(mOut, *text);
  } else if (const auto* flag = std::any_cast<bool>(&value)) {
    mOut += *flag ? "true" : "false";
  } else if (const auto* number = std::any_cast<double>(&value)) {
    AppendDouble(*number);
  } else if (const auto* number = std::any_cast<std::int64_t>(&value)) {
    AppendInteger(*number);
  } else if (const auto* number = std::any_cast<std::uint64_t>(&value)) {
    AppendInteger(*number);
  } else if (IsJSONNull(value)) {
    // Must come before the normalizing step: an empty std::any keeps its type there and would be
    // reported as unsupported.
    mOut += "null";
  } else if (std::any normalized = NormalizeJSONValue(value); normalized.type() != value.type()) {
    // Goes back through Write because a node pointer may normalize to a container. The changed
    // type is what ends the recursion: an int comes back as std::int64_t, which a branch above
    // handles.
    Write(normalized, depth);
  } else {
    ZORV_ASSERT_MSG(false, "Unsupported JSON value type: " << debug::GetTypeName(value.type()));
    mOut += "null";
  }
}

void JSONWriter::AppendDouble(double value) {
  // JSON has no notation for infinities or NaN.
  if (!std::isfinite(value)) {
    mOut += "null";
    return;
  }
  char buffer[32];
  // Gives the shortest text that reads back as the same double, at most 24 characters. 1.0 comes
  // out as "1" and gets ".0" below; 1e100 comes out as "1e+100" and is left alone.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  mOut += text;
  // Keep the value a double when read back.
  if (text.find_first_of(".e") == std::string_view::npos) mOut += ".0";
}

template <typename Integer>
void JSONWriter::AppendInteger(Integer value) {
  // The longest 64-bit values, signed or unsigned, take 20 characters, so to_chars cannot run out
  // of room.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  mOut.append(buffer, result.ptr);
}

void JSONWriter::AppendString(std::string& out, UTF8StringView text) {
  // Declared outside the loop because text may become a view of it. Pure ASCII text is never
  // transcoded; the first byte from 0x80 up sends the whole text through once.
  UTF8String repaired;
  for (const UTF8Char byte : text) {
    if (byte >= 0x80) {
      // Transcoding replaces every invalid sequence with U+FFFD and keeps valid text as it is.
      repaired = UTF16to8(UTF8to16(text));
      text = repaired;
      break;
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const UTF8Char byte : text) {
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += static_cast<char>(byte);
        }
    }
  }
  out += '"';
}

UTF8String GetJSONUTF8String(const std::any& value, bool pretty) {
  std::string text;
  JSONWriter(text, pretty).Write(value);
  return Std8ToUTF8String(text);
}

// An empty pointer is written as null.
UTF8String GetJSONUTF8String(const std::shared_ptr<std::any>& value, bool pretty) {
  return GetJSONUTF8String(detail::ElementValue(value), pretty);
}

UTF16String GetJSONString(const std::any& value, bool pretty) { return UTF8to16(GetJSONUTF8String(value, pretty)); }

UTF16String GetJSONString(const std::shared_ptr<std::any>& value, bool pretty) {
  return UTF8to16(GetJSONUTF8String(value, pretty));
}

}  // namespace zorvcore::serialization
