/*
 * Keeps definition initiators in a process-wide list from the construction of their registrar
 * until TakePendingInitiators collects them. A mutex guards the list, so adding, removing and
 * taking may happen on different threads. A registrar that is destroyed withdraws its initiator if
 * it is still pending; otherwise it was already taken, and the definition under its name is
 * removed instead.
 */
#include <mutex>

#include "InitiatorRegistry.h"
#include "zorvscripting/ScriptObjectFactory.h"

namespace zorvscripting {
namespace detail {
namespace {

struct PendingInitiators {
  std::mutex mutex;
  std::vector<std::shared_ptr<factory::ScriptObjectDefinitionInitiatorBase>> initiators;
};

PendingInitiators& Pending() {
  // Never deleted, so registrars destroyed late in static destruction still find a live list and
  // mutex.
  static PendingInitiators* const pending = new PendingInitiators;  // used by registrars of any library's statics
  return *pending;
}

}  // namespace

void AddPendingInitiator(std::shared_ptr<factory::ScriptObjectDefinitionInitiatorBase> initiator) {
  std::lock_guard lock(Pending().mutex);
  Pending().initiators.push_back(std::move(initiator));
}

bool RemovePendingInitiator(const std::shared_ptr<factory::ScriptObjectDefinitionInitiatorBase>& initiator) {
  std::lock_guard lock(Pending().mutex);
  return std::erase(Pending().initiators, initiator) > 0;
}

std::vector<std::shared_ptr<factory::ScriptObjectDefinitionInitiatorBase>> TakePendingInitiators() {
  std::lock_guard lock(Pending().mutex);
  // The exchange leaves an empty list behind, so a second call returns just what was added since.
  return std::exchange(Pending().initiators, {});
}

}  // namespace detail

namespace factory {

ScriptObjectDefinitionRegistrar::ScriptObjectDefinitionRegistrar(
    std::unique_ptr<ScriptObjectDefinitionInitiatorBase> initiator)
    : mInitiator(std::move(initiator)) {
  if (mInitiator) detail::AddPendingInitiator(mInitiator);
}

ScriptObjectDefinitionRegistrar::~ScriptObjectDefinitionRegistrar() {
  if (mInitiator && !detail::RemovePendingInitiator(mInitiator)) {
    definition::ScriptDefinitions::Instance().RemoveObjectDefinition(mInitiator->GetName());
  }
}

}  // namespace factory
}  // namespace zorvscripting
