#pragma once
// InterfaceRef<T>: a shared reference to a class-reference object (derived from classref::UnknownBase) through
// one of its interfaces T. It owns like the std::shared_ptr<T> it holds and converts to and from one, so the two
// forms mix freely; an InterfaceRef<UnknownBase> holds any such object. Dereferencing an empty reference raises
// null_pointer_exception naming T ("Null reference of type zorvappsupport::cloudservice::IServiceManager").
// Threads: as std::shared_ptr (a reference read on many threads at once, written by one at a time).
//
// QueryInterface asks an object for the part that answers a type key (QueryMap) and shares the object's
// ownership with it. AllocateClassInstance makes an object whose block comes from the small-block recycler.

#include <cstddef>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include <zorvcore/Allocators.h>
#include <zorvcore/ClassRef.h>
#include <zorvcore/Errors.h>
#include <zorvcore/TypeName.h>

namespace zorvcore::classref {

template <class T>
class InterfaceRef {
 public:
  InterfaceRef() noexcept = default;
  InterfaceRef(std::nullptr_t) noexcept {}
  template <class U>
    requires std::is_convertible_v<U*, T*>
  InterfaceRef(std::shared_ptr<U> object) noexcept : mObject(std::move(object)) {}
  template <class U>
    requires std::is_convertible_v<U*, T*>
  InterfaceRef(const InterfaceRef<U>& other) noexcept : mObject(other.GetShared()) {}

  T& operator*() const { return Get(); }
  T* operator->() const { return &Get(); }
  explicit operator bool() const noexcept { return mObject != nullptr; }
  // The object, or null; never raises.
  T* get() const noexcept { return mObject.get(); }
  void reset() noexcept { mObject.reset(); }

  // The shared-pointer form.
  const std::shared_ptr<T>& GetShared() const noexcept { return mObject; }
  operator std::shared_ptr<T>() const noexcept { return mObject; }

  friend bool operator==(const InterfaceRef& a, const InterfaceRef& b) noexcept { return a.get() == b.get(); }

 private:
  T& Get() const {
    if (!mObject) config::DoThrowNullPtrException(debug::GetTypeName<T>());
    return *mObject;
  }

  std::shared_ptr<T> mObject;
};

// The part of `object` that answers `typeKey` (for instance "zorvappsupport::cloudservice::IService>(void)"),
// as a T sharing the object's ownership; empty when `object` is empty or answers nothing. The caller names the
// T that the key stands for.
template <class T>
InterfaceRef<T> QueryInterface(const InterfaceRef<UnknownBase>& object, std::string_view typeKey) {
  if (!object) return {};
  T* const part = static_cast<T*>(object.get()->QueryMap(typeKey));
  if (part == nullptr) return {};
  return InterfaceRef<T>(std::shared_ptr<T>(object.GetShared(), part));
}

// Hands out the blocks of class-reference objects from SmallBlockAllocator (larger objects come from the heap
// through it). A class with a non-public constructor befriends ClassInstanceAllocator to be made by it.
template <class T>
struct ClassInstanceAllocator {
  using value_type = T;

  ClassInstanceAllocator() noexcept = default;
  template <class U>
  ClassInstanceAllocator(const ClassInstanceAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    return static_cast<T*>(allocator::SmallBlockAllocator::Get().Allocate(count * sizeof(T)));
  }
  void deallocate(T* block, std::size_t /*count*/) noexcept { allocator::SmallBlockAllocator::Get().Free(block); }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }

  template <class U>
  bool operator==(const ClassInstanceAllocator<U>&) const noexcept {
    return true;
  }
};

// A new T (made with `args`) in one recycled block with its reference count.
template <class T, class... Args>
std::shared_ptr<T> AllocateClassInstance(Args&&... args) {
  return std::allocate_shared<T>(ClassInstanceAllocator<T>(), std::forward<Args>(args)...);
}

}  // namespace zorvcore::classref

namespace zorvcore {
using classref::InterfaceRef;
}
