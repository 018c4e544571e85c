#pragma once
// arena: the per-thread storage of the deferred kit's short-lived records (audit stacks, callback entries,
// the results its factories make). Each thread carves blocks one after another out of its current chunk of
// 16 KiB; a chunk goes back to the heap once every block carved from it is released, or is reused in place
// when its own thread released them all. Blocks larger than a quarter of a chunk come from the heap.
//
// Contract: allocate and deallocate may be called from any thread, and a block may be released on another
// thread than the one that took it. A release on the taking thread while the chunk is still that thread's
// current one costs no atomic operation; one from elsewhere costs one. Blocks are aligned to 16 bytes. A
// live block keeps its whole chunk allocated, so the arena is for records that live about as long as the
// chains that made them. Under AddressSanitizer released blocks are poisoned until their chunk is reused.

#include <cstddef>
#include <new>
#include <utility>

#include <boost/make_shared.hpp>

#include "zorvappsupport/Export.h"

namespace twisted {

class ZORVAPPSUPPORT_API arena {
 public:
  // Never null (std::bad_alloc when the heap is exhausted).
  static void* allocate(std::size_t bytes);
  // Null does nothing.
  static void deallocate(void* block) noexcept;
};

// A standard allocator over the arena.
template <typename T>
struct arena_allocator {
  using value_type = T;

  arena_allocator() noexcept = default;
  template <typename U>
  arena_allocator(const arena_allocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return static_cast<T*>(arena::allocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t) noexcept { arena::deallocate(p); }

  template <typename U>
  bool operator==(const arena_allocator<U>&) const noexcept {
    return true;
  }
};

// An object of the kit made with its shared-ownership block in one arena block.
template <typename T, typename... Arguments>
boost::shared_ptr<T> make_in_arena(Arguments&&... arguments) {
  return boost::allocate_shared<T>(arena_allocator<T>(), std::forward<Arguments>(arguments)...);
}

}  // namespace twisted
