/*
 * Creates a script object by class name in the context behind a handle, then lets an optional
 * initialize callback accept or reject it. A missing context, a ScriptError or a false from the
 * callback gives null, the last two with an assertion; other exception types reach the caller.
 */
#include "zorvscripting/ScriptObjectUtils.h"

#include <zorvcore/Assert.h>

#include "zorvscripting/ScriptContext.h"

namespace zorvscripting::utils {

ScriptObjectPtr CreateScriptObject(std::string_view className, int contextHdl,
                                   const std::function<bool(ScriptObject&)>& initialize) {
  ScriptContext* const context = ScriptContext::FromHandle(contextHdl);
  if (context == nullptr) return nullptr;
  ScriptObjectPtr object;
  try {
    object = context->CreateObject(className);
  } catch (const ScriptError& error) {
    ZORV_ASSERT_MSG(false, "CreateScriptObject: " << error.what());
    return nullptr;
  }
  if (initialize && !initialize(*object)) {
    ZORV_ASSERT_MSG(false, "CreateScriptObject: " << className << " is not the native type asked for");
    return nullptr;
  }
  return object;
}

}  // namespace zorvscripting::utils
