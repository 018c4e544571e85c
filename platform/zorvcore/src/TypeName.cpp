/*
 * Turns a type's mangled name into readable text, keeping the raw name when demangling fails.
 */
#include <zorvcore/TypeName.h>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace zorvcore::debug {

UTF8String GetTypeName(const std::type_info& type) {
  int status = 0;
  // The demangler allocates its result with malloc, so std::free must release it.
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  return Std8ToUTF8String(status == 0 && demangled ? demangled.get() : type.name());
}

}  // namespace zorvcore::debug
