#pragma once
// The errors of script members and of the invoke-by-name API.
//
// A member raises InternalErrorException (its message reaches the script as an Error) or
// ParameterErrorException (a TypeError) to fail a call; any other exception is the member's own fault. The
// invoke-by-name API (ScriptContext) reports every failure a script would see as a ScriptError of a kind;
// exceptions of other types pass through it unchanged.

#include <stdexcept>
#include <string>

namespace zorvscripting {

class InternalErrorException : public std::runtime_error {
 public:
  explicit InternalErrorException(const std::string& message) : std::runtime_error(message) {}
};

class ParameterErrorException : public std::runtime_error {
 public:
  explicit ParameterErrorException(const std::string& message) : std::runtime_error(message) {}
};

class ScriptError : public std::runtime_error {
 public:
  enum class Kind {
    kArgument,     // missing, extra or wrong-typed argument, or a read-only property assigned
    kInternal,     // the member raised InternalErrorException
    kParameter,    // the member raised ParameterErrorException
    kUnknownName,  // no such class, member or property (or no constructor)
  };
  ScriptError(Kind kind, const std::string& message) : std::runtime_error(message), mKind(kind) {}
  Kind GetKind() const { return mKind; }

 private:
  Kind mKind;
};

}  // namespace zorvscripting
