#pragma once
// ScriptContext: where script objects live, and the invoke-by-name API through which native code (tests
// above all) acts exactly as script code would: construct an object, call a member, get or set a property,
// by the names scripts use.
//
// Contract:
// - A context is used on one thread at a time; objects made in it carry its handle (GetContextHdl).
// - Every failure a script would see is raised as ScriptError: kArgument for a missing, extra or wrong-typed
//   argument (the message names class, member and parameter) or a read-only property assigned; kInternal and
//   kParameter carry the message of the member's InternalErrorException / ParameterErrorException;
//   kUnknownName for a class, member or property that does not exist. Any other exception a member raises
//   reaches the caller unchanged.
// - Arguments are checked before the member runs: a failed check leaves every object as it was.

#include <string_view>
#include <vector>

#include "zorvscripting/ScriptObject.h"
#include "zorvscripting/ScriptObjectDefinition.h"
#include "zorvscripting/ScriptValue.h"

namespace zorvscripting {

class ScriptContext {
 public:
  ScriptContext();
  virtual ~ScriptContext();
  ScriptContext(const ScriptContext&) = delete;
  ScriptContext& operator=(const ScriptContext&) = delete;

  int GetHandle() const { return mHandle; }
  // The live context of a handle, or null.
  static ScriptContext* FromHandle(int handle);

  // `new ClassName(arguments...)`.
  ScriptObjectPtr Construct(std::string_view className, const std::vector<ScriptValue>& arguments = {});
  // `object.member(arguments...)`.
  ScriptValue Call(const ScriptObjectPtr& object, std::string_view member,
                   const std::vector<ScriptValue>& arguments = {});
  // `ClassName.member(arguments...)`.
  ScriptValue CallClassMember(std::string_view className, std::string_view member,
                              const std::vector<ScriptValue>& arguments = {});
  // `ClassName.name` and `ClassName.name = value`.
  ScriptValue GetClassProperty(std::string_view className, std::string_view name);
  void SetClassProperty(std::string_view className, std::string_view name, const ScriptValue& value);

  // An object of the class made in this context without running the script constructor (how native code
  // hands objects to scripts). Raises ScriptError(kUnknownName) for an unknown class.
  ScriptObjectPtr CreateObject(std::string_view className);

  // Runs one member as the engine does: checks the number of arguments, converts them and calls. Raises
  // ScriptError for argument faults and lets the member's own exceptions through as they are.
  static ScriptValue InvokeMember(const definition::MemberDefinition& member, ScriptObject* self,
                                  std::span<const ScriptValue> arguments);
  // Makes the object for a class member that needs one, then invokes it.
  ScriptValue InvokeClassMember(const definition::ScriptObjectDefinitionBase& definition,
                                const definition::MemberDefinition& member, std::span<const ScriptValue> arguments);

 protected:
  // Hands `object` (fresh, from a definition's factory) to this context.
  ScriptObjectPtr Adopt(ScriptObject* object);

 private:
  const int mHandle;
};

}  // namespace zorvscripting
