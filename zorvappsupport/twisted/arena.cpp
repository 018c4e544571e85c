#include "zorvappsupport/twisted/arena.h"

#include <atomic>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define TWISTED_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define TWISTED_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define TWISTED_POISON(address, size) ((void)(address), (void)(size))
#define TWISTED_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace twisted {
namespace {

constexpr std::size_t kChunkBytes = 16 * 1024;
constexpr std::size_t kAlignment = 16;
constexpr std::size_t kLargestCarved = kChunkBytes / 4;
// Released-elsewhere counts are taken from this until the chunk's thread retires it and settles the count.
constexpr std::uint64_t kUnsettled = std::uint64_t{1} << 62;

struct chunk {
  // kUnsettled less the blocks released on other threads while the chunk is some thread's current one; once
  // retired, the blocks still live. The chunk goes back to the heap when it reaches 0.
  std::atomic<std::uint64_t> remaining{kUnsettled};
};
constexpr std::size_t kChunkHeaderBytes = (sizeof(chunk) + kAlignment - 1) / kAlignment * kAlignment;

// Before every block.
struct alignas(kAlignment) block_header {
  chunk* from;        // null for a block from the heap
  std::size_t bytes;  // the block with its header
};
static_assert(sizeof(block_header) == kAlignment);

// Trivially destructible, so that releases during the thread's own teardown still find it.
struct thread_state {
  chunk* current = nullptr;
  char* next = nullptr;
  char* end = nullptr;
  std::uint64_t carved = 0;    // blocks carved from `current`
  std::uint64_t released = 0;  // of them, released on this thread
  bool ended = false;          // the thread is ending: blocks come from the heap
};
thread_local thread_state tState;

void release_chunk(chunk* c) {
  TWISTED_UNPOISON(c, kChunkBytes);
  c->~chunk();
  ::operator delete(c);
}

// The thread gives up `current`: its live count is settled, and it goes when nothing in it lives.
void retire(thread_state& state) {
  chunk* const c = state.current;
  state.current = nullptr;
  state.next = state.end = nullptr;
  if (c == nullptr) return;
  const std::uint64_t settle = kUnsettled - (state.carved - state.released);
  if (c->remaining.fetch_sub(settle, std::memory_order_acq_rel) == settle) release_chunk(c);
}

struct thread_end {
  ~thread_end() {
    retire(tState);
    tState.ended = true;
  }
};

// A fresh current chunk, or the old one again when every block carved from it was released here.
__attribute__((noinline)) void renew(thread_state& state) {
  if (state.current != nullptr && state.carved == state.released) {
    state.next = reinterpret_cast<char*>(state.current) + kChunkHeaderBytes;
  } else {
    static thread_local thread_end ending;  // retires the last chunk when the thread ends
    retire(state);
    state.current = new (::operator new(kChunkBytes)) chunk();
    state.next = reinterpret_cast<char*>(state.current) + kChunkHeaderBytes;
    state.end = reinterpret_cast<char*>(state.current) + kChunkBytes;
  }
  state.carved = state.released = 0;
  TWISTED_POISON(state.next, static_cast<std::size_t>(state.end - state.next));
}

__attribute__((noinline)) void* allocate_from_heap(std::size_t size) {
  auto* header = static_cast<block_header*>(::operator new(size));
  header->from = nullptr;
  header->bytes = size;
  return header + 1;
}

__attribute__((noinline)) void release_elsewhere(block_header* header) noexcept {
  chunk* const from = header->from;
  if (from == nullptr) {
    ::operator delete(header);
    return;
  }
  TWISTED_POISON(header, header->bytes);
  if (from->remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    release_chunk(from);
  }
}

}  // namespace

void* arena::allocate(std::size_t bytes) {
  const std::size_t size = sizeof(block_header) + (bytes + kAlignment - 1) / kAlignment * kAlignment;
  thread_state& state = tState;
  if (size > kLargestCarved || state.ended) return allocate_from_heap(size);
  if (static_cast<std::size_t>(state.end - state.next) < size) renew(state);
  auto* const header = reinterpret_cast<block_header*>(state.next);
  TWISTED_UNPOISON(header, size);
  state.next += size;
  ++state.carved;
  header->from = state.current;
  header->bytes = size;
  return header + 1;
}

void arena::deallocate(void* block) noexcept {
  if (block == nullptr) return;
  block_header* const header = static_cast<block_header*>(block) - 1;
  thread_state& state = tState;
  if (header->from == state.current && header->from != nullptr) {
    TWISTED_POISON(header, header->bytes);
    ++state.released;
  } else {
    release_elsewhere(header);
  }
}

}  // namespace twisted
