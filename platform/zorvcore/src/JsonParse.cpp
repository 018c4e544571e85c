// JSON text to std::any trees, through nlohmann-json's SAX interface.

#include <zorvcore/Json.h>

#include <nlohmann/json.hpp>

namespace zorvcore::serialization {

namespace {

// Builds the tree as the parser reports events. Refuses nesting deeper than kMaxJSONNestingDepth, which stops
// the parse; the parser itself keeps its state on the heap, so deep input never grows the call stack.
class TreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return Add(grammar::null{}); }
  bool boolean(bool value) override { return Add(value); }
  bool number_integer(number_integer_t value) override { return Add(static_cast<std::int64_t>(value)); }
  bool number_unsigned(number_unsigned_t value) override { return Add(static_cast<std::uint64_t>(value)); }
  bool number_float(number_float_t value, const string_t&) override { return Add(static_cast<double>(value)); }
  // The parser hands over its own buffer; the tree keeps a converted UTF8String, the type
  // JSONWriter tests for first.
  bool string(string_t& value) override { return Add(Std8ToUTF8String(value)); }
  // Returning false stops the parse. JSON text has no binary values, so this event comes only from
  // binary formats.
  bool binary(binary_t&) override { return false; }
  // The name is held until the next value event, whose Insert moves it out. For a nested object
  // Open inserts the container first, so the inner names can reuse mKey.
  bool key(string_t& value) override {
    mKey = Std8ToUTF8String(value);
    return true;
  }
  bool start_object(std::size_t) override { return Open(grammar::object{}); }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(grammar::array{}); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception&) override {
    mErrorOffset = position;
    return false;
  }

  // Moves the root out, so a second call gives an empty pointer. Parse calls it only after the
  // parser reports success.
  std::shared_ptr<std::any> TakeRoot() { return std::move(mRoot); }
  std::size_t ErrorOffset() const { return mErrorOffset; }

 private:
  // One open container, with exactly one of the two pointers set. They point into the std::any of
  // a heap node, so they stay valid while the containers around it grow.
  struct Container {
    grammar::object* object;
    grammar::array* array;
  };

  // Puts a value into the innermost open container, or makes it the root when none is open. A
  // repeated name replaces the earlier value: {"a":1,"a":2} keeps 2.
  std::shared_ptr<std::any> Insert(std::any value) {
    auto node = std::make_shared<std::any>(std::move(value));
    if (mOpen.empty()) {
      mRoot = node;
    } else if (mOpen.back().object) {
      mOpen.back().object->insert_or_assign(std::move(mKey), node);
    } else {
      mOpen.back().array->push_back(node);
    }
    return node;
  }
  bool Add(std::any value) {
    Insert(std::move(value));
    return true;
  }
  // The depth is checked before anything is inserted. With a limit of 2, [[]] passes with sizes 0
  // and 1, while the third bracket of [[[]]] finds size 2 and stops the parse.
  bool Open(std::any container) {
    if (mOpen.size() >= kMaxJSONNestingDepth) return false;
    // Insert runs before push_back, so the container lands in its parent and not in itself. The
    // returned pointer is a temporary, but the parent or mRoot keeps the node alive and the
    // reference valid.
    std::any& held = *Insert(std::move(container));
    mOpen.push_back({std::any_cast<grammar::object>(&held), std::any_cast<grammar::array>(&held)});
    return true;
  }
  // The parser reports an end only for a container whose start was accepted, so mOpen is not empty
  // here.
  bool Close() {
    mOpen.pop_back();
    return true;
  }

  std::shared_ptr<std::any> mRoot;
  std::vector<Container> mOpen;
  UTF8String mKey;
  std::size_t mErrorOffset = 0;
};

bool IsJSONWhiteSpace(UTF8Char byte) { return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r'; }

// The text without the NUL bytes that end it.
UTF8StringView WithoutTrailingNULs(const UTF8Char* text, std::size_t length) {
  while (length > 0 && text[length - 1] == 0) --length;
  // The view points into the caller's buffer and lives no longer than it. Four bytes holding {}
  // and two NULs give length 2; a length of 0 reads nothing.
  return {text, length};
}

// Parses `text`; on failure gives an empty pointer and the offset at which the text stopped being JSON.
std::shared_ptr<std::any> Parse(UTF8StringView text, std::size_t& errorOffset) {
  TreeBuilder builder;
  const char* begin = reinterpret_cast<const char*>(text.data());
  // sax_parse is strict by default: anything but white space after the first complete value makes
  // it fail.
  const bool parsed = nlohmann::json::sax_parse(begin, begin + text.size(), &builder);
  errorOffset = builder.ErrorOffset();
  // On failure the partly built tree is dropped together with the builder.
  return parsed ? builder.TakeRoot() : nullptr;
}

}  // namespace

JSONParseError::JSONParseError(std::size_t byteOffset)
    : std::runtime_error("JSON not well-formed"), mByteOffset(byteOffset) {}

// Gives an empty pointer for empty or malformed text and drops the offset. The text null is
// different: it gives a pointer to a node holding grammar::null.
std::shared_ptr<std::any> JSONParse(const UTF8Char* text, std::size_t length) {
  std::size_t errorOffset = 0;
  return Parse(WithoutTrailingNULs(text, length), errorOffset);
}

std::shared_ptr<std::any> JSONParse(UTF8StringView text) { return JSONParse(text.data(), text.size()); }

std::shared_ptr<std::any> JSONParse(std::string_view text) { return JSONParse(AsUTF8View(text)); }

// An empty pointer means blank input here, since a failed parse throws instead. Callers can so
// tell "nothing sent" from "not JSON".
std::shared_ptr<std::any> JSONParseOrThrow(const UTF8Char* text, std::size_t length) {
  const UTF8StringView content = WithoutTrailingNULs(text, length);
  bool onlyWhiteSpace = true;
  for (const UTF8Char byte : content) onlyWhiteSpace = onlyWhiteSpace && IsJSONWhiteSpace(byte);
  if (onlyWhiteSpace) return nullptr;
  // Leading white space is still part of content, so the offset counts from the start of the
  // caller's buffer.
  std::size_t errorOffset = 0;
  std::shared_ptr<std::any> root = Parse(content, errorOffset);
  if (!root) throw JSONParseError(errorOffset);
  return root;
}

std::shared_ptr<std::any> JSONParseOrThrow(UTF8StringView text) { return JSONParseOrThrow(text.data(), text.size()); }

std::shared_ptr<std::any> JSONParseOrThrow(std::string_view text) { return JSONParseOrThrow(AsUTF8View(text)); }

}  // namespace zorvcore::serialization
