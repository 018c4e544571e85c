/*
 * Implements a value that holds one of several kinds: nothing, a scalar, a string, a Guid, an
 * address, or a nested dictionary or array. The content is a variant, and nested kinds sit in a
 * unique_ptr, so copying, comparing, printing and redacting treat them apart from the rest and
 * recurse through them. A redaction mark travels beside the content and takes effect when Redact
 * is called.
 */
#include <zorvcore/DictionaryValue.h>

#include <zorvcore/Dictionary.h>

#include <cstdio>
#include <sstream>
#include <type_traits>

namespace zorvcore::utility {

namespace {

// Merges several lambdas into one visitor for std::visit. A lambda that names the exact type is
// preferred over a generic `auto` one, which lets CopyContent end with a catch-all for scalars.
template <typename... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};
template <typename... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

// Seventeen significant digits are enough for a double to be read back unchanged, at the price of
// texts such as "0.10000000000000001" for 0.1. The decimal separator follows the C locale.
UTF8String FormatDouble(double value) {
  char buffer[512];
  const int length = std::snprintf(buffer, sizeof(buffer), "%1.*lg", 17, value);
  return UTF8String(reinterpret_cast<const UTF8Char*>(buffer), static_cast<std::size_t>(length));
}

// No conversion between kinds: a value stored as signed 5 gives nothing through GetUInt64.
template <typename T, typename Content>
std::optional<T> GetIfHolds(const Content& content) {
  if (const T* value = std::get_if<T>(&content)) return *value;
  return std::nullopt;
}

// The nested dictionary or array held in `content`, nullptr for another kind; const when `content` is.
template <typename T, typename Content>
auto GetBoxed(Content& content) {
  using Result = std::conditional_t<std::is_const_v<Content>, const T*, T*>;
  // Two steps, as the variant holds the owning box and callers want the object inside it.
  // Ownership stays with the value.
  const auto* box = std::get_if<std::unique_ptr<T>>(&content);
  return box ? Result(box->get()) : Result(nullptr);
}

UTF8String FormatPointer(const void* address) {
  std::ostringstream stream;
  stream << address;
  return Std8ToUTF8String(stream.str());
}

}  // namespace

DictionaryValue::DictionaryValue() noexcept = default;
DictionaryValue::DictionaryValue(bool value) : mContent(value) {}
DictionaryValue::DictionaryValue(Int64Tag, std::int64_t value) : mContent(value) {}
DictionaryValue::DictionaryValue(UInt64Tag, std::uint64_t value) : mContent(value) {}
DictionaryValue::DictionaryValue(double value) : mContent(value) {}
DictionaryValue::DictionaryValue(const StringValue& value) : mContent(value) {}
DictionaryValue::DictionaryValue(const Guid& value) : mContent(value) {}
// Dictionary itself contains DictionaryValue objects, so it can't be stored inline here; the box
// breaks the cycle.
DictionaryValue::DictionaryValue(const Dictionary& value) : mContent(std::make_unique<Dictionary>(value)) {}
DictionaryValue::DictionaryValue(Dictionary&& value) : mContent(std::make_unique<Dictionary>(std::move(value))) {}
DictionaryValue::DictionaryValue(DictionaryArray value)
    : mContent(std::make_unique<DictionaryArray>(std::move(value))) {}

// Only the address is kept. Nothing is owned or read through it, and it is used for comparing and
// printing.
DictionaryValue DictionaryValue::FromPointer(const void* address) {
  DictionaryValue value;
  value.mContent = address;
  return value;
}

DictionaryValue DictionaryValue::MakeRedactable(DictionaryValue value, UTF8StringView description) {
  value.MarkForRedaction(description);
  return value;
}

// A deep copy: a unique_ptr can't be copied, so a new dictionary or array is made, and copying its
// values comes back here for each level.
DictionaryValue::Content DictionaryValue::CopyContent(const Content& content) {
  return std::visit(Overloaded{
                        [](const std::unique_ptr<Dictionary>& nested) -> Content {
                          return std::make_unique<Dictionary>(*nested);
                        },
                        [](const std::unique_ptr<DictionaryArray>& nested) -> Content {
                          return std::make_unique<DictionaryArray>(*nested);
                        },
                        [](const auto& scalar) -> Content { return scalar; },
                    },
                    content);
}

// The description is immutable, so copies share it instead of duplicating the text.
DictionaryValue::DictionaryValue(const DictionaryValue& other)
    : mContent(CopyContent(other.mContent)), mRedaction(other.mRedaction) {}

DictionaryValue& DictionaryValue::operator=(const DictionaryValue& other) {
  if (this != &other) {
    // The copy is complete before the old content is replaced, so if copying throws, this value
    // keeps its content and mark.
    mContent = CopyContent(other.mContent);
    mRedaction = other.mRedaction;
  }
  return *this;
}

// A moved-from nested value keeps its kind with an empty box. Assign it a new value before
// copying, comparing or printing it.
DictionaryValue::DictionaryValue(DictionaryValue&& other) noexcept = default;
DictionaryValue& DictionaryValue::operator=(DictionaryValue&& other) noexcept = default;
DictionaryValue::~DictionaryValue() = default;

std::optional<bool> DictionaryValue::GetBool() const { return GetIfHolds<bool>(mContent); }
std::optional<std::int64_t> DictionaryValue::GetInt64() const { return GetIfHolds<std::int64_t>(mContent); }
std::optional<std::uint64_t> DictionaryValue::GetUInt64() const { return GetIfHolds<std::uint64_t>(mContent); }
std::optional<double> DictionaryValue::GetDouble() const { return GetIfHolds<double>(mContent); }
std::optional<Guid> DictionaryValue::GetGuid() const { return GetIfHolds<Guid>(mContent); }
std::optional<const void*> DictionaryValue::GetPointer() const { return GetIfHolds<const void*>(mContent); }
// Points into this value, so assigning to it or redacting it ends the pointer's use.
const StringValue* DictionaryValue::GetString() const { return std::get_if<StringValue>(&mContent); }

const Dictionary* DictionaryValue::GetDictionary() const { return GetBoxed<Dictionary>(mContent); }
Dictionary* DictionaryValue::GetMutableDictionary() { return GetBoxed<Dictionary>(mContent); }
const DictionaryArray* DictionaryValue::GetArray() const { return GetBoxed<DictionaryArray>(mContent); }
DictionaryArray* DictionaryValue::GetMutableArray() { return GetBoxed<DictionaryArray>(mContent); }

// Nested content is written recursively: a dictionary with a=1 and an array b of true and 2 reads
// "{a=1, b=[true, 2]}". Strings are neither quoted nor escaped, so the text is for reading and
// can't be parsed back reliably.
UTF8String DictionaryValue::AsUTF8String() const {
  return std::visit(Overloaded{
                        [](std::monostate) { return UTF8String(); },
                        [](bool value) { return value ? "true"_u8 : "false"_u8; },
                        [](std::int64_t value) { return Std8ToUTF8String(std::to_string(value)); },
                        [](std::uint64_t value) { return Std8ToUTF8String(std::to_string(value)); },
                        [](double value) { return FormatDouble(value); },
                        [](const StringValue& value) { return value.ToUTF8String(); },
                        [](const Guid& value) { return value.AsUTF8String(); },
                        [](const void* value) { return FormatPointer(value); },
                        [](const std::unique_ptr<Dictionary>& nested) {
                          UTF8String text = "{"_u8;
                          for (const auto& [key, value] : *nested) {
                            // The opening brace is one byte, so a size above 1 means an entry was
                            // already written. The '=' ensures this even when its key and value
                            // are empty.
                            if (text.size() > 1) text += ", "_u8;
                            text += key.AsUTF8View();
                            text += '=';
                            text += value.AsUTF8String();
                          }
                          return text + "}"_u8;
                        },
                        [](const std::unique_ptr<DictionaryArray>& nested) {
                          UTF8String text = "["_u8;
                          for (const DictionaryValue& value : *nested) {
                            if (text.size() > 1) text += ", "_u8;
                            text += value.AsUTF8String();
                          }
                          return text + "]"_u8;
                        },
                    },
                    mContent);
}

// The content stays readable until Redact runs. Marking again replaces the description.
void DictionaryValue::MarkForRedaction(UTF8StringView description) {
  mRedaction = std::make_shared<const UTF8String>(description);
}

UTF8String DictionaryValue::InspectRedactionMetadata() const { return mRedaction ? *mRedaction : UTF8String(); }

// A mark on a nested value removes it whole; without one, the walk goes down and clears just the
// marked values inside. For {user=x, n=1} with user marked, the result prints as "{user=, n=1}".
void DictionaryValue::Redact() {
  if (mRedaction) {
    // The mark is kept, so InspectRedactionMetadata can still describe what was removed.
    mContent = std::monostate();
  } else if (Dictionary* nested = GetMutableDictionary()) {
    nested->Redact();
  } else if (DictionaryArray* nested = GetMutableArray()) {
    for (DictionaryValue& value : *nested) value.Redact();
  }
}

bool operator==(const DictionaryValue& a, const DictionaryValue& b) {
  // Kinds must match first: signed 1 and unsigned 1 differ, and the getters of `b` below are
  // dereferenced without a null check.
  if (a.GetKind() != b.GetKind()) return false;
  // Compared by what they hold; comparing the variants would compare the addresses in the boxes.
  // Redaction marks take no part in equality.
  if (const Dictionary* nested = a.GetDictionary()) return *nested == *b.GetDictionary();
  if (const DictionaryArray* nested = a.GetArray()) return *nested == *b.GetArray();
  return a.mContent == b.mContent;
}

}  // namespace zorvcore::utility
