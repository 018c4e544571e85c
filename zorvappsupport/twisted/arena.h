#pragma once
// arena: the per-thread storage of the deferred kit's short-lived records (audit stacks, callback entries,
// the results its factories make). Each thread carves blocks one after another out of its current chunk of
// 16 KiB; a chunk goes back to the heap once every block carved from it is released, or is reused in place
// when its own thread released them all (each thread keeps one emptied chunk in reserve). Blocks larger than a
// quarter of a chunk come from the heap.
//
// Contract: allocate and deallocate may be called from any thread, and a block may be released on another
// thread than the one that took it. A release on the taking thread while the chunk is still that thread's
// current one costs no atomic operation; one from elsewhere costs one. Blocks are aligned to 16 bytes. A
// live block keeps its whole chunk allocated, so the arena is for records that live about as long as the
// chains that made them. Under AddressSanitizer released blocks are poisoned until their chunk is reused.

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include <boost/make_shared.hpp>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "zorvappsupport/Export.h"

namespace twisted {

class ZORVAPPSUPPORT_API arena {
 public:
  // Never null (std::bad_alloc when the heap is exhausted).
  static void* allocate(std::size_t bytes) {
    const std::size_t size = sizeof(block_header) + (bytes + kAlignment - 1) / kAlignment * kAlignment;
    thread_state& state = tState;
    if (size > kLargestCarved || static_cast<std::size_t>(state.end - state.next) < size) return allocate_slowly(size);
    auto* const header = reinterpret_cast<block_header*>(state.next);
    unpoison(header, size);
    state.next += size;
    ++state.carved;
    header->from = state.current;
    header->bytes = size;
    return header + 1;
  }

  // Null does nothing.
  static void deallocate(void* block) noexcept {
    if (block == nullptr) return;
    block_header* const header = static_cast<block_header*>(block) - 1;
    thread_state& state = tState;
    if (header->from != nullptr && header->from == state.current) {
      poison(header, header->bytes);
      ++state.released;
    } else {
      release_elsewhere(header);
    }
  }

 private:
  static constexpr std::size_t kChunkBytes = 16 * 1024;
  static constexpr std::size_t kAlignment = 16;
  static constexpr std::size_t kLargestCarved = kChunkBytes / 4;

  struct chunk;

  // Before every block.
  struct alignas(kAlignment) block_header {
    chunk* from;        // null for a block from the heap
    std::size_t bytes;  // the block with its header
  };

  // Trivially destructible, so that releases during the thread's own teardown still find it.
  struct thread_state {
    chunk* current = nullptr;
    char* next = nullptr;
    char* end = nullptr;
    std::uint64_t carved = 0;    // blocks carved from `current`
    std::uint64_t released = 0;  // of them, released on this thread
    chunk* spare = nullptr;      // an emptied chunk kept for the next renewal
    bool ended = false;          // the thread is ending: blocks come from the heap
  };
  static thread_local thread_state tState;

  // Retires the thread's last chunk when the thread ends; blocks then come from the heap.
  struct thread_end {
    ~thread_end();
  };

  // A block from a fresh chunk, or from the heap.
  static void* allocate_slowly(std::size_t size);
  // A block of another thread's chunk, of a chunk this thread has retired, or from the heap.
  static void release_elsewhere(block_header* header) noexcept;
  // A fresh current chunk, or the old one again when every block carved from it was released here.
  static void renew(thread_state& state);
  // The thread gives up its current chunk: its live count is settled, and it goes when nothing in it lives.
  static void retire(thread_state& state) noexcept;
  // Keeps an emptied chunk as the thread's spare, or gives it back to the heap.
  static void release_chunk(chunk* c) noexcept;
  static void watch_thread_end() noexcept;

  static void poison(const void* address, std::size_t size) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(address, size);
#else
    (void)address, (void)size;
#endif
  }
  static void unpoison(const void* address, std::size_t size) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(address, size);
#else
    (void)address, (void)size;
#endif
  }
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
