#pragma once
// The script class "GUID" (global): a GUID as scripts hand it around.
//
//   new GUID()                  a new unique GUID
//   new GUID("0f8c...-...")     the GUID of that text (kept as given; an invalid text makes an object that
//                               stands for no GUID)
//   guid.toString()             the text
//
// Native code makes these with CreateGUIDObject and reads them back with zorv_scripting_cast<Guid>, which
// gives a nil Guid for an object whose text is no GUID. Parameters of type Guid (ValueTraits<Guid>) take a GUID
// object or a GUID text. Objects are immutable; any thread may read them.

#include <zorvcore/Guid.h>
#include <zorvcore/Strings.h>

#include "zorvscripting/ScriptCast.h"
#include "zorvscripting/ScriptObject.h"
#include "zorvscripting/ScriptValue.h"

namespace zorvscripting {

class ScriptContext;

namespace dom {

class GUIDObject : public ScriptObject, public ScriptCastInterface<zorvcore::utility::Guid> {
 public:
  GUIDObject();
  static void DefineScriptObject();

  bool Construct(const std::optional<zorvcore::UTF16String>& text);
  zorvcore::UTF16String ToString() const { return mText; }
  void SetText(zorvcore::UTF16String text) { mText = std::move(text); }

  bool ScriptCastObject(zorvcore::utility::Guid& out) const override;
  bool IsEqual(const ScriptObject& other) const override;
  std::size_t Hash() const override;

 private:
  zorvcore::UTF16String mText;
};

// A new "GUID" object in `context` (null when the context is null).
ScriptObjectPtr CreateGUIDObject(const zorvcore::utility::Guid& guid, ScriptContext* context);
ScriptObjectPtr CreateGUIDObject(const zorvcore::UTF8String& text, ScriptContext* context);

}  // namespace dom

template <>
struct ValueTraits<zorvcore::utility::Guid> {
  static constexpr ValueKind kKind = ValueKind::kGuid;
  static bool FromScript(const ScriptValue& value, zorvcore::utility::Guid& out);
  static ScriptValue ToScript(const zorvcore::utility::Guid& value);  // its text
};

}  // namespace zorvscripting
