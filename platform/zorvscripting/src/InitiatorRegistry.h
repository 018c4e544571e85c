#pragma once
// The initiators handed over by registrars, waiting for ScriptDefinitions to build their definitions.

#include <memory>
#include <vector>

#include "zorvscripting/ScriptObjectFactory.h"

namespace zorvscripting::detail {

void AddPendingInitiator(std::shared_ptr<factory::ScriptObjectDefinitionInitiatorBase> initiator);
// Drops a pending initiator; answers whether it was still pending (its definition was never built).
bool RemovePendingInitiator(const std::shared_ptr<factory::ScriptObjectDefinitionInitiatorBase>& initiator);
// Takes every pending initiator, in registration order.
std::vector<std::shared_ptr<factory::ScriptObjectDefinitionInitiatorBase>> TakePendingInitiators();

}  // namespace zorvscripting::detail
