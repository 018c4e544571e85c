#pragma once
// Registration of script classes while the library that holds them loads.
//
//   static zorvscripting::factory::ScriptObjectDefinitionRegistrar sRegistrar(
//       std::make_unique<zorvscripting::factory::ScriptObjectDefinitionInitiator<MyObject>>("MyClass", "What it is"));
//
// MyObject derives from ScriptObject, is default-constructible and has `static void DefineScriptObject()`, the
// definition body. The registrar keeps the initiator until it is destroyed (the library unloads), and then
// withdraws the class's definition. Registrars may be made and destroyed on any thread.

#include <cstdint>
#include <memory>
#include <string>

#include <zorvcore/TypeName.h>

#include "zorvscripting/ScriptObjectDefinition.h"

namespace zorvscripting::factory {

class ScriptObjectDefinitionInitiatorBase {
 public:
  virtual ~ScriptObjectDefinitionInitiatorBase() = default;
  // Makes the class's definition and adds it to `definitions`.
  virtual void Initiate(definition::ScriptDefinitions& definitions) = 0;
  virtual const std::string& GetName() const = 0;
};

template <typename T>
class ScriptObjectDefinitionInitiator : public ScriptObjectDefinitionInitiatorBase {
 public:
  ScriptObjectDefinitionInitiator(std::string name, std::string description, std::uint32_t objectFlags = 0)
      : mName(std::move(name)), mDescription(std::move(description)), mObjectFlags(objectFlags) {}

  void Initiate(definition::ScriptDefinitions& definitions) override {
    auto created = std::make_shared<definition::ScriptObjectDefinitionBase>(mName, mDescription, 0);
    if (mObjectFlags != 0) created->AddObjectFlag(mObjectFlags);
    const auto typeName = zorvcore::UTF8ToStd8String(zorvcore::debug::GetTypeName<T>());
    for (auto& component : definitions.GetScriptComponentGroupDefinitions(typeName)) {
      created->AddComponent(std::move(component));
    }
    created->SetFactory([]() -> ScriptObject* { return new T(); });
    created->SetBody(&T::DefineScriptObject);
    definitions.AddObjectDefinition(mName, std::move(created));
    definitions.MarkChanged();
  }
  const std::string& GetName() const override { return mName; }

 private:
  const std::string mName;
  const std::string mDescription;
  const std::uint32_t mObjectFlags;
};

class ScriptObjectDefinitionRegistrar {
 public:
  explicit ScriptObjectDefinitionRegistrar(std::unique_ptr<ScriptObjectDefinitionInitiatorBase> initiator);
  ~ScriptObjectDefinitionRegistrar();
  ScriptObjectDefinitionRegistrar(const ScriptObjectDefinitionRegistrar&) = delete;
  ScriptObjectDefinitionRegistrar& operator=(const ScriptObjectDefinitionRegistrar&) = delete;

 private:
  std::shared_ptr<ScriptObjectDefinitionInitiatorBase> mInitiator;
};

}  // namespace zorvscripting::factory
