/*
 * Looks up a script object's context from its handle on each call and hashes objects by address,
 * so the hash follows identity, not content.
 */
#include "zorvscripting/ScriptObject.h"

#include <functional>

#include "zorvscripting/ScriptContext.h"

namespace zorvscripting {

ScriptContext* ScriptObjectBase::GetContext() const { return ScriptContext::FromHandle(mContextHdl); }

std::size_t ScriptObject::Hash() const { return std::hash<const void*>()(this); }

}  // namespace zorvscripting
