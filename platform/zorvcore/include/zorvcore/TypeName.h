#pragma once
// Readable C++ type names, as the source spells them ("zorvcore::classref::UnknownBase").

#include <typeinfo>

#include <zorvcore/Strings.h>

namespace zorvcore::debug {

// The demangled name of `type`; the mangled name when it cannot be demangled.
UTF8String GetTypeName(const std::type_info& type);

template <typename T>
UTF8String GetTypeName() {
  return GetTypeName(typeid(T));
}

}  // namespace zorvcore::debug
