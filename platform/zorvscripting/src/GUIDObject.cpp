/*
 * Gives scripts a "GUID" class that holds an identifier as text and parses it when a Guid is
 * needed. The static registrar hands the class definition over at load time, and
 * DefineScriptObject lists the constructor and toString. Equality, hashing and the cast go through
 * the same parsing, while CreateGUIDObject sets the text of an object made by the context. Text
 * that does not parse is kept as it is.
 */
#include "zorvscripting/dom/GUIDObject.h"

#include <functional>

#include "zorvscripting/ScriptContext.h"
#include "zorvscripting/ScriptObjectFactory.h"

namespace zorvscripting {
namespace dom {
namespace {

using zorvcore::UTF16String;
using zorvcore::utility::Guid;

factory::ScriptObjectDefinitionRegistrar sRegistrar(
    std::make_unique<factory::ScriptObjectDefinitionInitiator<GUIDObject>>("GUID", "A globally unique identifier."));

std::optional<Guid> ParseGuid(const UTF16String& text) {
  return Guid::FromString(zorvcore::UTF8ToStd8String(zorvcore::UTF16to8(text)));
}

}  // namespace

GUIDObject::GUIDObject() : ScriptObject("GUID") {}

void GUIDObject::DefineScriptObject() {
  using namespace definition;
  RegisterConstructor(Parameters(ParameterType<std::optional<UTF16String>>("text")), PropertyType<bool>(),
                      &GUIDObject::Construct, "A new unique GUID, or the GUID of the text given.", 0);
  RegisterMethod("toString", Parameters(), PropertyType<UTF16String>(), &GUIDObject::ToString, kInstanceMember, 0x80000,
                 "The GUID as text.", 0);
}

bool GUIDObject::Construct(const std::optional<UTF16String>& text) {
  // Without a text a fresh GUID is made. A given text is stored without parsing, so construction
  // succeeds for any text and a later cast tells whether it is a GUID.
  mText = text ? *text : zorvcore::UTF8to16(Guid::CreateUnique().AsUTF8String());
  return true;
}

bool GUIDObject::ScriptCastObject(Guid& out) const {
  const auto parsed = ParseGuid(mText);
  if (!parsed) return false;
  out = *parsed;
  return true;
}

bool GUIDObject::IsEqual(const ScriptObject& other) const {
  const auto* guid = dynamic_cast<const GUIDObject*>(&other);
  if (guid == nullptr) return false;
  const auto mine = ParseGuid(mText);
  const auto theirs = ParseGuid(guid->mText);
  // Two spellings that parse to the same Guid are equal. If either side does not parse, the texts
  // themselves are compared, which keeps this in step with Hash.
  return mine && theirs ? *mine == *theirs : mText == guid->mText;
}

std::size_t GUIDObject::Hash() const {
  const auto parsed = ParseGuid(mText);
  return parsed ? std::hash<Guid>()(*parsed) : std::hash<UTF16String>()(mText);
}

ScriptObjectPtr CreateGUIDObject(const Guid& guid, ScriptContext* context) {
  return CreateGUIDObject(guid.AsUTF8String(), context);
}

ScriptObjectPtr CreateGUIDObject(const zorvcore::UTF8String& text, ScriptContext* context) {
  if (context == nullptr) return nullptr;
  ScriptObjectPtr object = context->CreateObject("GUID");
  // CreateObject makes the object without running the script constructor, so the text is set here.
  if (auto* guid = dynamic_cast<GUIDObject*>(object.get())) guid->SetText(zorvcore::UTF8to16(text));
  return object;
}

}  // namespace dom

bool ValueTraits<zorvcore::utility::Guid>::FromScript(const ScriptValue& value, zorvcore::utility::Guid& out) {
  if (const auto* text = std::get_if<zorvcore::UTF16String>(&value)) {
    const auto parsed = dom::ParseGuid(*text);
    if (!parsed) return false;
    out = *parsed;
    return true;
  }
  const auto* object = std::get_if<ScriptObjectPtr>(&value);
  if (object == nullptr || dynamic_cast<const dom::GUIDObject*>(object->get()) == nullptr) return false;
  out = zorv_scripting_cast<zorvcore::utility::Guid>(*object, false);
  return true;
}

ScriptValue ValueTraits<zorvcore::utility::Guid>::ToScript(const zorvcore::utility::Guid& value) {
  return zorvcore::UTF8to16(value.AsUTF8String());
}

}  // namespace zorvscripting
