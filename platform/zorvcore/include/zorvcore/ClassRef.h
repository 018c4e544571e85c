#pragma once
// The root of class-reference objects: objects shared through InterfaceRef (zorvcore/InterfaceRef.h) and asked
// for their interfaces by type key. Null-reference errors name their types ("zorvcore::classref::UnknownBase").

#include <string_view>

namespace zorvcore::classref {

template <class T>
class InterfaceRef;

class UnknownBase {
 protected:
  UnknownBase() = default;
  UnknownBase(const UnknownBase&) = default;
  UnknownBase& operator=(const UnknownBase&) = default;
  virtual ~UnknownBase() = default;

  // The part of this object that answers `typeKey`, or null. A class answers its own keys and hands every other
  // key to its base's QueryMap; this root answers none.
  virtual void* QueryMap(std::string_view /*typeKey*/) { return nullptr; }

  template <class T>
  friend InterfaceRef<T> QueryInterface(const InterfaceRef<UnknownBase>& object, std::string_view typeKey);
};

}  // namespace zorvcore::classref
