#pragma once
// Intrusive reference counting with weak pointers, for objects handed across a boundary that counts its own
// references (script engines hold their objects this way).
//
// Contract:
// - RefCountedInterface: AddRef and Release may be called from any thread; the Release that drops the last
//   reference destroys the object on that thread.
// - IntrusivePtr<T> holds one reference; copying adds one, destroying releases one. A new object starts with
//   no reference: the first IntrusivePtr (or AddRef) takes it.
// - RefCountedObjectWithWeakPtr implements the counting. Its WeakPtr<T> keeps only the bookkeeping alive,
//   never the object: Lock() answers a null pointer once the last strong reference is gone, also while
//   another thread is in the middle of releasing it.

#include <atomic>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace zorvcore::utility {

template <typename T>
class IntrusivePtr;

class RefCountedInterface {
 public:
  template <typename T>
  using IntrusivePtr = ::zorvcore::utility::IntrusivePtr<T>;

  virtual void AddRef() const = 0;
  virtual void Release() const = 0;

 protected:
  virtual ~RefCountedInterface() = default;
};

template <typename T>
class IntrusivePtr {
 public:
  IntrusivePtr() = default;
  IntrusivePtr(std::nullptr_t) {}
  // Takes a reference of its own (adopt = false) or the caller's (adopt = true).
  explicit IntrusivePtr(T* object, bool adopt = false) : mObject(object) {
    if (mObject != nullptr && !adopt) mObject->AddRef();
  }
  IntrusivePtr(const IntrusivePtr& other) : IntrusivePtr(other.mObject) {}
  IntrusivePtr(IntrusivePtr&& other) noexcept : mObject(std::exchange(other.mObject, nullptr)) {}
  template <typename U>
    requires std::is_convertible_v<U*, T*>
  IntrusivePtr(const IntrusivePtr<U>& other) : IntrusivePtr(other.get()) {}
  ~IntrusivePtr() {
    if (mObject != nullptr) mObject->Release();
  }
  IntrusivePtr& operator=(IntrusivePtr other) noexcept {
    std::swap(mObject, other.mObject);
    return *this;
  }

  T* get() const { return mObject; }
  T* operator->() const { return mObject; }
  T& operator*() const { return *mObject; }
  explicit operator bool() const { return mObject != nullptr; }
  // Hands the reference to the caller.
  T* Detach() { return std::exchange(mObject, nullptr); }

  friend bool operator==(const IntrusivePtr& a, const IntrusivePtr& b) { return a.mObject == b.mObject; }

 private:
  T* mObject = nullptr;
};

namespace detail {

// Shared by an object and its weak pointers; lives until the object and the last weak pointer are gone.
struct RefCountBlock {
  std::atomic<long> strong{0};
  std::atomic<long> weak{1};  // the object's own hold

  bool TryAddStrong() {
    long count = strong.load(std::memory_order_relaxed);
    while (count > 0) {
      if (strong.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel)) return true;
    }
    return false;
  }
  void AddWeak() { weak.fetch_add(1, std::memory_order_relaxed); }
  void ReleaseWeak() {
    if (weak.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
};

}  // namespace detail

template <typename T>
class WeakPtr;

class RefCountedObjectWithWeakPtr : public virtual RefCountedInterface {
 public:
  void AddRef() const override { mBlock->strong.fetch_add(1, std::memory_order_relaxed); }
  void Release() const override {
    if (mBlock->strong.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  // Strong references now; for tests and diagnostics (another thread may change it at once).
  long RefCount() const { return mBlock->strong.load(std::memory_order_relaxed); }

 protected:
  RefCountedObjectWithWeakPtr() : mBlock(new detail::RefCountBlock) {}
  RefCountedObjectWithWeakPtr(const RefCountedObjectWithWeakPtr&) = delete;
  RefCountedObjectWithWeakPtr& operator=(const RefCountedObjectWithWeakPtr&) = delete;
  ~RefCountedObjectWithWeakPtr() override { mBlock->ReleaseWeak(); }

 private:
  template <typename T>
  friend class WeakPtr;
  detail::RefCountBlock* const mBlock;
};

// A reference that does not keep its object alive. Thread-safe as a value: copy it, never share one instance
// between threads that assign it.
template <typename T>
class WeakPtr {
 public:
  WeakPtr() = default;
  WeakPtr(T* object) : mObject(object), mBlock(object != nullptr ? object->mBlock : nullptr) {
    if (mBlock != nullptr) mBlock->AddWeak();
  }
  WeakPtr(const IntrusivePtr<T>& object) : WeakPtr(object.get()) {}
  WeakPtr(const WeakPtr& other) : mObject(other.mObject), mBlock(other.mBlock) {
    if (mBlock != nullptr) mBlock->AddWeak();
  }
  WeakPtr& operator=(WeakPtr other) noexcept {
    std::swap(mObject, other.mObject);
    std::swap(mBlock, other.mBlock);
    return *this;
  }
  ~WeakPtr() {
    if (mBlock != nullptr) mBlock->ReleaseWeak();
  }

  // The object with a new strong reference, or null when it is gone.
  IntrusivePtr<T> Lock() const {
    if (mBlock == nullptr || !mBlock->TryAddStrong()) return {};
    return IntrusivePtr<T>(mObject, true);
  }
  bool Expired() const { return mBlock == nullptr || mBlock->strong.load(std::memory_order_acquire) == 0; }

 private:
  T* mObject = nullptr;
  detail::RefCountBlock* mBlock = nullptr;
};

}  // namespace zorvcore::utility
