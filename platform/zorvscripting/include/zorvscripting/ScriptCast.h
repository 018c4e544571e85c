#pragma once
// Turning a script object back into the native value it stands for.
//
// A script class whose objects stand for a native value T (a model object, a GUID) also derives from
// ScriptCastInterface<T>; ScriptCastObject answers the value, or false when it has none (the model object is
// gone, the text is no GUID). zorv_scripting_cast<T> is how members read such an argument:
// - a null object gives T{};
// - an object of a class that implements ScriptCastInterface<T> gives its value, or T{} when it has none;
// - any other object: in strict mode an assertion, then ParameterErrorException (a TypeError the script can
//   catch); otherwise T{}.
// No lock is taken here; the implementations decide what their value read costs.

#include <zorvcore/TypeName.h>

#include <string>

#include "zorvscripting/ScriptErrors.h"
#include "zorvscripting/ScriptValue.h"

namespace zorvscripting {

template <typename T>
class __attribute__((visibility("default"))) ScriptCastInterface {
 public:
  // Stores the value in `out`; false when there is none.
  virtual bool ScriptCastObject(T& out) const = 0;

 protected:
  ~ScriptCastInterface() = default;
};

namespace detail {
// Asserts and throws ParameterErrorException naming the object's class and the wanted type.
[[noreturn]] void ThrowWrongScriptObject(const ScriptObject& object, const std::string& wanted);
}  // namespace detail

template <typename T>
T zorv_scripting_cast(const ScriptObject* object, bool strict = true) {
  T value{};
  if (object == nullptr) return value;
  const auto* castable = dynamic_cast<const ScriptCastInterface<T>*>(object);
  if (castable == nullptr) {
    if (strict) detail::ThrowWrongScriptObject(*object, zorvcore::UTF8ToStd8String(zorvcore::debug::GetTypeName<T>()));
    return value;
  }
  if (!castable->ScriptCastObject(value)) return T{};
  return value;
}

template <typename T>
T zorv_scripting_cast(const ScriptObjectPtr& object, bool strict = true) {
  return zorv_scripting_cast<T>(object.get(), strict);
}

}  // namespace zorvscripting
