/*
 * Holds the script class definitions in the order in which they were added. Registrars leave
 * initiators in a pending list, and Instance builds what is pending before it hands out the
 * registry, so callers see the classes registered up to then. The change count goes up when a
 * definition is added or removed or MarkChanged is called, which lets the engine skip its scan
 * while nothing has changed.
 */
#include <zorvcore/Assert.h>

#include "InitiatorRegistry.h"
#include "zorvscripting/ScriptObjectDefinition.h"

namespace zorvscripting::definition {

ScriptDefinitions& ScriptDefinitions::Instance() {
  static ScriptDefinitions* const definitions = new ScriptDefinitions;  // outlives every registrar
  definitions->BuildPending();
  return *definitions;
}

// Initiators run under the (recursive) lock, so that no reader sees a class half defined.
void ScriptDefinitions::BuildPending() {
  std::lock_guard lock(mMutex);
  for (auto& initiator : ::zorvscripting::detail::TakePendingInitiators()) initiator->Initiate(*this);
}

void ScriptDefinitions::AddObjectDefinition(const std::string& name,
                                            std::shared_ptr<ScriptObjectDefinitionBase> definition) {
  if (!definition) return;
  // The lock is taken again inside Find and is already held here when an initiator adds its class,
  // which a plain mutex would not allow.
  std::lock_guard lock(mMutex);
  const bool known = Find(name) != nullptr;
  ZORV_ASSERT_MSG(!known, "script class defined twice: " << name);
  if (known) return;
  // Define runs before the entry is added, so Find does not return a class without its members. A
  // second class of the same name is dropped and the first stays.
  definition->Define();
  mDefinitions.emplace_back(name, std::move(definition));
  ++mChangeCount;
}

std::vector<std::shared_ptr<const ScriptObjectDefinitionBase>> ScriptDefinitions::GetScriptComponentGroupDefinitions(
    const std::string& typeName) const {
  std::lock_guard lock(mMutex);
  const auto found = mComponents.find(typeName);
  return found == mComponents.end() ? std::vector<std::shared_ptr<const ScriptObjectDefinitionBase>>{} : found->second;
}

void ScriptDefinitions::AddScriptComponentGroupDefinition(const std::string& typeName,
                                                          std::shared_ptr<const ScriptObjectDefinitionBase> component) {
  std::lock_guard lock(mMutex);
  mComponents[typeName].push_back(std::move(component));
}

std::shared_ptr<const ScriptObjectDefinitionBase> ScriptDefinitions::Find(std::string_view name) const {
  std::lock_guard lock(mMutex);
  for (const auto& [definedName, definition] : mDefinitions) {
    if (definedName == name) return definition;
  }
  return nullptr;
}

std::vector<std::shared_ptr<const ScriptObjectDefinitionBase>> ScriptDefinitions::GetObjectDefinitions() const {
  std::lock_guard lock(mMutex);
  // Callers get their own list, so they can walk it without the lock while classes come and go.
  std::vector<std::shared_ptr<const ScriptObjectDefinitionBase>> definitions;
  for (const auto& entry : mDefinitions) definitions.push_back(entry.second);
  return definitions;
}

std::uint64_t ScriptDefinitions::GetChangeCount() const {
  std::lock_guard lock(mMutex);
  return mChangeCount;
}

void ScriptDefinitions::MarkChanged() {
  std::lock_guard lock(mMutex);
  ++mChangeCount;
}

void ScriptDefinitions::RemoveObjectDefinition(const std::string& name) {
  std::lock_guard lock(mMutex);
  if (std::erase_if(mDefinitions, [&](const auto& entry) { return entry.first == name; }) > 0) ++mChangeCount;
}

}  // namespace zorvscripting::definition
