/*
 * Collects what a script class exposes: its namespaces, components, flags and members. Define runs
 * the definition's body with a thread-local pointer set to that definition, and free functions
 * such as SetNamespace and AddToCurrentDefinition write to whatever the pointer names. They
 * therefore need a body running on the same thread; outside one they assert and change nothing.
 */
#include "zorvscripting/ScriptObjectDefinition.h"

#include <zorvcore/Assert.h>

namespace zorvscripting::definition {
namespace {

thread_local ScriptObjectDefinitionBase* tCurrentDefinition = nullptr;

}  // namespace

std::size_t MemberDefinition::RequiredArgumentCount() const {
  // Only trailing optional parameters may be left out: with required, optional, required, optional
  // the count drops from 4 to 3 and stops there, so the optional one in the middle still has to be
  // passed.
  std::size_t required = parameters.size();
  while (required > 0 && parameters[required - 1].optional) --required;
  return required;
}

std::string MemberDefinition::QualifiedName() const {
  return kind == Kind::kConstructor ? className : className + "." + name;
}

ScriptObjectDefinitionBase::ScriptObjectDefinitionBase(std::string name, std::string description,
                                                       std::uint32_t objectFlags)
    : mName(std::move(name)), mDescription(std::move(description)), mObjectFlags(objectFlags) {}

void ScriptObjectDefinitionBase::AddOrModifyNamespace(const std::string& name, std::uint32_t flags) {
  for (auto& entry : mNamespaces) {
    if (entry.name == name) {
      // A repeated name changes the flags in place, so the entry keeps its position in the path
      // GetScriptPath builds.
      entry.flags = flags;
      return;
    }
  }
  mNamespaces.push_back({name, flags});
}

void ScriptObjectDefinitionBase::AddComponent(std::shared_ptr<const ScriptObjectDefinitionBase> component) {
  if (component) mComponents.push_back(std::move(component));
}

void ScriptObjectDefinitionBase::AddObjectFlag(std::uint32_t flag) { mObjectFlags |= flag; }

void ScriptObjectDefinitionBase::AddMember(MemberDefinition member) {
  // The owner's name is filled in before the duplicate check because QualifiedName, used in the
  // assertion message, reads it.
  member.className = mName;
  if (member.kind == MemberDefinition::Kind::kConstructor) member.name = mName;
  // A member is identified by name and modifier together, so one name may appear once per
  // modifier, while a class takes a single constructor. On a duplicate the first definition stays
  // and the new one is dropped.
  const bool duplicate = member.kind == MemberDefinition::Kind::kConstructor
                             ? FindConstructor() != nullptr
                             : FindMember(member.name, member.modifier) != nullptr;
  ZORV_ASSERT_MSG(!duplicate, "script member defined twice: " << member.QualifiedName());
  if (!duplicate) mMembers.push_back(std::move(member));
}

std::vector<std::string> ScriptObjectDefinitionBase::GetScriptPath() const {
  std::vector<std::string> path;
  for (const auto& entry : mNamespaces) {
    if ((entry.flags & kNamespaceAddsNoLevel) == 0) path.push_back(entry.name);
  }
  // The class name closes the path unless the last level already equals it: namespaces a and b
  // give a, b for class b, but a, b, c for class c.
  if (path.empty() || path.back() != mName) path.push_back(mName);
  return path;
}

const MemberDefinition* ScriptObjectDefinitionBase::FindConstructor() const {
  for (const auto& member : mMembers) {
    if (member.kind == MemberDefinition::Kind::kConstructor) return &member;
  }
  return nullptr;
}

const MemberDefinition* ScriptObjectDefinitionBase::FindMember(std::string_view name,
                                                               ScriptObjectPropertyModifier modifier) const {
  for (const auto& member : mMembers) {
    if (member.kind != MemberDefinition::Kind::kConstructor && member.name == name && member.modifier == modifier) {
      return &member;
    }
  }
  return nullptr;
}

void ScriptObjectDefinitionBase::Define() {
  if (mDefined || mBody == nullptr) return;
  // Set before the body runs, so a nested Define on the same object returns at once. It stays set
  // when the body throws, so a later call does not run the body again.
  mDefined = true;
  // Kept so that a body which triggers another definition gets its own back afterwards, on the
  // throwing path too.
  ScriptObjectDefinitionBase* const outer = tCurrentDefinition;
  tCurrentDefinition = this;
  try {
    mBody();
  } catch (...) {
    tCurrentDefinition = outer;
    throw;
  }
  tCurrentDefinition = outer;
}

ScriptObjectDefinitionBase* GetCurrentDefinition() { return tCurrentDefinition; }

void SetNamespace(const std::string& name, std::uint32_t flags) {
  ScriptObjectDefinitionBase* const current = GetCurrentDefinition();
  ZORV_ASSERT_MSG(current != nullptr, "SetNamespace(\"" << name << "\") outside a script-object definition");
  if (current != nullptr) current->AddOrModifyNamespace(name, flags);
}

namespace detail {

void AddToCurrentDefinition(MemberDefinition member) {
  ScriptObjectDefinitionBase* const current = GetCurrentDefinition();
  ZORV_ASSERT_MSG(current != nullptr, "script member \"" << member.name << "\" registered outside a definition");
  if (current != nullptr) current->AddMember(std::move(member));
}

std::string ArgumentTypeMessage(const MemberDefinition& member, std::size_t index) {
  const ParameterDefinition& parameter = member.parameters.at(index);
  // The index counts from zero but the message from one: index 0 is reported as parameter 1.
  return member.QualifiedName() + ": parameter " + std::to_string(index + 1) + " \"" + parameter.name +
         "\" must be " + ValueKindName(parameter.kind);
}

}  // namespace detail
}  // namespace zorvscripting::definition
