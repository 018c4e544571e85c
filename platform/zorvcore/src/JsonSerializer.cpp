// Out-of-line parts of the JSON conversions: their reports and the wrapping convention.

#include <zorvcore/JsonSerializer.h>

#include <zorvcore/Assert.h>

namespace zorvcore::serialization::detail {

namespace {

// Has static storage so that ElementValue can return a reference to it.
const std::any kNull = grammar::null{};

// Traps only when DoSimpleAssert asks for it and a debugger is attached; otherwise it returns, and
// the caller must carry on by itself.
void Report(const char* file, int line, const char* function, const char* condition, UTF8StringView message) {
  if (debug::DoSimpleAssert(file, line, function, condition, message) && debug::IsDebuggerAttached()) {
    __builtin_trap();
  }
}

}  // namespace

void ReportMissingKey(const UTF8String& key) {
  oUTF8StringStream message;
  message << "Unable to find key: " << key;
  Report(ZORV_SOURCE_UNIT, __LINE__, "zorvcore::serialization::ExtractPropertyFromObject", "v.get()", message.str());
}

// Ends by throwing once the report is made, while the other reports here return to their caller.
void ReportNotWellFormed(const UTF8String& typeName) {
  const std::string function =
      "zorvcore::serialization::Serializer<" + UTF8ToStd8String(typeName) + ">::FromUTF8String";
  Report(ZORV_SOURCE_UNIT, __LINE__, function.c_str(), "v", typeName);
  throw JSONNotWellFormed();
}

void ReportMapElementNotArray() {
  Report(ZORV_SOURCE_UNIT, __LINE__, "zorvcore::serialization::JSONConvert<std::map>::FromJSON",
         "any.type() == typeid(grammar::array)", AsUTF8View(""));
}

// Strips one level of wrapping: an object whose kSerializerWrappedObjectKey member is 5 gives the
// 5. If that member is absent, empty or null, json itself comes back. The reference points into
// json's tree and must not outlive it.
const std::any& UnwrapSerializedValue(const std::any& json) {
  const auto* object = std::any_cast<grammar::object>(&json);
  if (!object) return json;
  const auto wrapped = object->find(Std8ToUTF8String(kSerializerWrappedObjectKey));
  if (wrapped == object->end() || !wrapped->second || IsJSONNull(*wrapped->second)) return json;
  return *wrapped->second;
}

// Lets callers treat an empty element pointer as JSON null without testing for it.
const std::any& ElementValue(const std::shared_ptr<std::any>& element) { return element ? *element : kNull; }

}  // namespace zorvcore::serialization::detail
