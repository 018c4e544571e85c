#pragma once
// ScriptObjectBase and ScriptObject: the native side of every script-visible object.
//
// Contract:
// - Objects are reference counted (RefCountedObjectWithWeakPtr): the script engine holds one reference per
//   script-side wrapper and lets go when the wrapper is collected; native code holds IntrusivePtr.
// - An object belongs to the script context that created it (GetContextHdl); GetContext answers that context
//   while it lives and null afterwards. Contexts are used on one thread at a time, so GetContext is meant for
//   the thread running the script.
// - IsEqual and Hash are the script-visible identity: by default the object itself; classes whose objects
//   stand for something else (a shared model object) override both together.

#include <cstddef>
#include <string>

#include <zorvcore/RefCounted.h>

namespace zorvscripting {

class ScriptContext;

class ScriptObjectBase : public zorvcore::utility::RefCountedObjectWithWeakPtr {
 public:
  // 0 before the object is handed to a context.
  int GetContextHdl() const { return mContextHdl; }
  ScriptContext* GetContext() const;

 protected:
  ScriptObjectBase() = default;

 private:
  friend class ScriptContext;
  int mContextHdl = 0;
};

class ScriptObject : public ScriptObjectBase {
 public:
  explicit ScriptObject(std::string className) : mClassName(std::move(className)) {}

  // The script class name ("SDMEvent").
  const std::string& GetClassName() const { return mClassName; }
  virtual bool IsEqual(const ScriptObject& other) const { return this == &other; }
  virtual std::size_t Hash() const;

 private:
  const std::string mClassName;
};

}  // namespace zorvscripting
