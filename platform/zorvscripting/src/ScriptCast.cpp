/*
 * Raises the error for a script object of the wrong class: an assertion first, then a
 * ParameterErrorException with the same message.
 */
#include "zorvscripting/ScriptCast.h"

#include <zorvcore/Assert.h>

namespace zorvscripting::detail {

void ThrowWrongScriptObject(const ScriptObject& object, const std::string& wanted) {
  const std::string message = "a " + object.GetClassName() + " object cannot stand for " + wanted;
  ZORV_ASSERT_MSG(false, message);
  throw ParameterErrorException(message);
}

}  // namespace zorvscripting::detail
