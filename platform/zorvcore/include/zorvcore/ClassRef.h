#pragma once
// The root of reference-counted platform classes, named by null-reference errors. This platform has no
// class-reference layer: nothing derives from it.

namespace zorvcore::classref {

class UnknownBase {
 protected:
  UnknownBase() = default;
  ~UnknownBase() = default;
};

}  // namespace zorvcore::classref
