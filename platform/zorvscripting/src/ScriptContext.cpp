/*
 * Runs class members for native callers by name. A call finds the class in ScriptDefinitions,
 * finds the member with the wanted modifier, checks the argument count in InvokeMember and then
 * runs the member's invoke function. A missing class or member and a wrong argument count surface
 * as ScriptError. A process-wide table maps integer handles to living contexts, so an object can
 * store its context's handle instead of a pointer. Contexts enter the table in their constructor
 * and leave it in their destructor.
 */
#include "zorvscripting/ScriptContext.h"

#include <atomic>
#include <map>
#include <mutex>

namespace zorvscripting {
namespace {

using definition::MemberDefinition;
using definition::ScriptDefinitions;
using definition::ScriptObjectDefinitionBase;

struct ContextTable {
  std::mutex mutex;
  std::map<int, ScriptContext*> contexts;
  int lastHandle = 0;
};

ContextTable& Contexts() {
  // The table is never destroyed, so a context that dies during static destruction still finds its
  // mutex and map.
  static ContextTable* const table = new ContextTable;
  return *table;
}

int RegisterContext(ScriptContext* context) {
  ContextTable& table = Contexts();
  std::lock_guard lock(table.mutex);
  // Handles are never reused while the process lives (an object may outlive its context).
  const int handle = ++table.lastHandle;
  table.contexts.emplace(handle, context);
  return handle;
}

// Throws instead of returning null. The shared pointer keeps the definition alive for the caller
// even if the registry drops it during the call.
std::shared_ptr<const ScriptObjectDefinitionBase> FindClass(std::string_view className) {
  auto definition = ScriptDefinitions::Instance().Find(className);
  if (!definition) throw ScriptError(ScriptError::Kind::kUnknownName, "unknown script class " + std::string(className));
  return definition;
}

const MemberDefinition& FindMember(const ScriptObjectDefinitionBase& definition, std::string_view name,
                                   ScriptObjectPropertyModifier modifier) {
  const MemberDefinition* member = definition.FindMember(name, modifier);
  if (member == nullptr) {
    throw ScriptError(ScriptError::Kind::kUnknownName,
                      definition.GetName() + (modifier == kClassMember ? "." : ".prototype.") + std::string(name) +
                          " does not exist");
  }
  return *member;
}

// The member's own script errors, as a script sees them.
template <typename Call>
ScriptValue Translated(Call&& call) {
  // These two exception types become a ScriptError of the matching kind with the same text.
  try {
    return call();
  } catch (const InternalErrorException& error) {
    throw ScriptError(ScriptError::Kind::kInternal, error.what());
  } catch (const ParameterErrorException& error) {
    throw ScriptError(ScriptError::Kind::kParameter, error.what());
  }
}

}  // namespace

ScriptContext::ScriptContext() : mHandle(RegisterContext(this)) {}

ScriptContext::~ScriptContext() {
  ContextTable& table = Contexts();
  std::lock_guard lock(table.mutex);
  table.contexts.erase(mHandle);
}

// The lock covers the lookup only, so the pointer is good just as long as its context lives.
ScriptContext* ScriptContext::FromHandle(int handle) {
  ContextTable& table = Contexts();
  std::lock_guard lock(table.mutex);
  const auto found = table.contexts.find(handle);
  return found == table.contexts.end() ? nullptr : found->second;
}

ScriptObjectPtr ScriptContext::Adopt(ScriptObject* object) {
  ScriptObjectPtr adopted(object);
  // The handle ties the object to this context; null passes through, and CreateObject turns it
  // into an error.
  if (adopted) adopted->mContextHdl = mHandle;
  return adopted;
}

ScriptObjectPtr ScriptContext::CreateObject(std::string_view className) {
  const auto definition = FindClass(className);
  ScriptObjectPtr object = Adopt(definition->CreateObject());
  if (!object) throw ScriptError(ScriptError::Kind::kUnknownName, definition->GetName() + " has no native objects");
  return object;
}

ScriptValue ScriptContext::InvokeMember(const MemberDefinition& member, ScriptObject* self,
                                        std::span<const ScriptValue> arguments) {
  // With parameters (a, b), both required, and one argument, index 1 names the missing "b" and the
  // message counts it from one as parameter 2.
  if (arguments.size() < member.RequiredArgumentCount()) {
    const auto& missing = member.parameters[arguments.size()];
    throw ScriptError(ScriptError::Kind::kArgument, member.QualifiedName() + ": parameter " +
                                                        std::to_string(arguments.size() + 1) + " \"" + missing.name +
                                                        "\" is missing");
  }
  if (arguments.size() > member.parameters.size()) {
    throw ScriptError(ScriptError::Kind::kArgument,
                      member.QualifiedName() + ": takes at most " + std::to_string(member.parameters.size()) +
                          " arguments, got " + std::to_string(arguments.size()));
  }
  return member.invoke(self, member, arguments);
}

ScriptValue ScriptContext::InvokeClassMember(const ScriptObjectDefinitionBase& definition,
                                             const MemberDefinition& member, std::span<const ScriptValue> arguments) {
  if (!member.needsObject) return InvokeMember(member, nullptr, arguments);
  // A class member that needs an object runs on a temporary one, which is let go when the call has
  // returned.
  ScriptObjectPtr object = Adopt(definition.CreateObject());
  return InvokeMember(member, object.get(), arguments);
}

ScriptObjectPtr ScriptContext::Construct(std::string_view className, const std::vector<ScriptValue>& arguments) {
  const auto definition = FindClass(className);
  const MemberDefinition* constructor = definition->FindConstructor();
  if (constructor == nullptr) {
    throw ScriptError(ScriptError::Kind::kUnknownName, definition->GetName() + " has no constructor");
  }
  ScriptObjectPtr object = CreateObject(className);
  // The constructor's return value is dropped; if it throws, the half-built object is released
  // with the pointer.
  Translated([&] { return InvokeMember(*constructor, object.get(), arguments); });
  return object;
}

ScriptValue ScriptContext::Call(const ScriptObjectPtr& object, std::string_view member,
                                const std::vector<ScriptValue>& arguments) {
  if (!object) throw ScriptError(ScriptError::Kind::kArgument, "member " + std::string(member) + " called on null");
  // The lookup goes by the object's own class name, so it takes the class registered at the time
  // of the call.
  const auto definition = FindClass(object->GetClassName());
  const MemberDefinition& found = FindMember(*definition, member, kInstanceMember);
  return Translated([&] { return InvokeMember(found, object.get(), arguments); });
}

ScriptValue ScriptContext::CallClassMember(std::string_view className, std::string_view member,
                                           const std::vector<ScriptValue>& arguments) {
  const auto definition = FindClass(className);
  const MemberDefinition& found = FindMember(*definition, member, kClassMember);
  // A constant is found by the same lookup as a class method, but it has nothing to call.
  if (found.kind == MemberDefinition::Kind::kConstant) {
    throw ScriptError(ScriptError::Kind::kArgument, found.QualifiedName() + " is not a function");
  }
  return Translated([&] { return InvokeClassMember(*definition, found, arguments); });
}

ScriptValue ScriptContext::GetClassProperty(std::string_view className, std::string_view name) {
  const auto definition = FindClass(className);
  const MemberDefinition& found = FindMember(*definition, name, kClassMember);
  if (found.kind != MemberDefinition::Kind::kConstant) return ForeignValue{};  // a function
  return found.constantValue;
}

void ScriptContext::SetClassProperty(std::string_view className, std::string_view name, const ScriptValue&) {
  const auto definition = FindClass(className);
  const MemberDefinition& found = FindMember(*definition, name, kClassMember);
  // An unknown name has already thrown, so this error means that the member exists; the value
  // given is ignored.
  throw ScriptError(ScriptError::Kind::kArgument, found.QualifiedName() + " is read-only");
}

}  // namespace zorvscripting
