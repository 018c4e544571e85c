#pragma once
// Script classes of the tests, registered while the test binary loads:
// - "Counter" (namespace "zorvtest"): constructor (name: string, start: int32), instance methods of every
//   parameter type, failures of every kind, class constants and a class member on a fresh object;
// - "Clock" (global, no constructor): one class member that needs no object.

#include <zorvscripting/ScriptObject.h>

#include <atomic>
#include <optional>
#include <string>

#include <zorvcore/Strings.h>

namespace zorvtest {

class Counter : public zorvscripting::ScriptObject {
 public:
  Counter();
  ~Counter() override;
  static void DefineScriptObject();
  // Objects alive in the process.
  static int LiveCount();

  bool Construct(const zorvcore::UTF16String& name, std::int32_t start);
  std::int32_t Add(std::int32_t amount);
  zorvcore::UTF16String Name() const { return mName; }
  zorvcore::UTF16String Echo(const zorvcore::UTF16String& text) { return text; }
  zorvcore::UTF8String EchoUTF8(const zorvcore::UTF8String& text) { return text; }
  bool Describe(const std::optional<zorvcore::UTF16String>& note);
  std::int64_t Wide(std::int64_t value, std::uint32_t factor) { return value * factor; }
  double Scale(double value, float factor, bool negate) { return negate ? -value * factor : value * factor; }
  std::uint64_t Big(std::uint64_t value) { return value; }
  // kind: "internal", "parameter", "runtime", "other".
  bool Fail(const zorvcore::UTF16String& kind);
  std::int32_t Value() const { return mValue; }
  std::optional<zorvcore::UTF16String> LastNote() const { return mNote; }
  // A class member on a fresh object: the new object's context handle.
  std::int32_t ContextOfFreshObject() { return GetContextHdl(); }

 private:
  zorvcore::UTF16String mName;
  std::int32_t mValue = 0;
  std::optional<zorvcore::UTF16String> mNote;
};

class Clock : public zorvscripting::ScriptObject {
 public:
  Clock() : ScriptObject("Clock") {}
  static void DefineScriptObject();
  static double Now();
};

}  // namespace zorvtest
