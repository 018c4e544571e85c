#include "zorvappsupport/twisted/arena.h"

#include <atomic>

namespace twisted {
namespace {

// Released-elsewhere counts are taken from this until the chunk's thread retires it and settles the count.
constexpr std::uint64_t kUnsettled = std::uint64_t{1} << 62;
constexpr std::size_t kChunkHeaderBytes = 16;

}  // namespace

struct arena::chunk {
  // kUnsettled less the blocks released on other threads while the chunk is some thread's current one; once
  // retired, the blocks still live. The chunk goes back to the heap when it reaches 0.
  std::atomic<std::uint64_t> remaining{kUnsettled};
};
static_assert(sizeof(std::atomic<std::uint64_t>) <= 16);

thread_local arena::thread_state arena::tState;

arena::thread_end::~thread_end() {
  thread_state& state = tState;
  state.ended = true;
  retire(state);
  if (chunk* const spare = std::exchange(state.spare, nullptr)) release_chunk(spare);
}

// Makes sure the thread's chunks are let go of when it ends.
void arena::watch_thread_end() noexcept {
  static thread_local thread_end ending;
}

void arena::release_chunk(chunk* c) noexcept {
  thread_state& state = tState;
  if (state.spare == nullptr && !state.ended) {
    watch_thread_end();
    c->remaining.store(kUnsettled, std::memory_order_relaxed);
    state.spare = c;
    return;
  }
  unpoison(c, kChunkBytes);
  c->~chunk();
  ::operator delete(c);
}

void arena::retire(thread_state& state) noexcept {
  chunk* const c = state.current;
  state.current = nullptr;
  state.next = state.end = nullptr;
  if (c == nullptr) return;
  const std::uint64_t settle = kUnsettled - (state.carved - state.released);
  if (c->remaining.fetch_sub(settle, std::memory_order_acq_rel) == settle) release_chunk(c);
}

void arena::renew(thread_state& state) {
  if (state.current != nullptr && state.carved == state.released) {
    state.next = reinterpret_cast<char*>(state.current) + kChunkHeaderBytes;
  } else {
    watch_thread_end();
    retire(state);
    state.current = std::exchange(state.spare, nullptr);
    if (state.current == nullptr) state.current = new (::operator new(kChunkBytes)) chunk();
    state.next = reinterpret_cast<char*>(state.current) + kChunkHeaderBytes;
    state.end = reinterpret_cast<char*>(state.current) + kChunkBytes;
  }
  state.carved = state.released = 0;
  poison(state.next, static_cast<std::size_t>(state.end - state.next));
}

void* arena::allocate_slowly(std::size_t size) {
  thread_state& state = tState;
  if (size > kLargestCarved || state.ended) {
    auto* header = static_cast<block_header*>(::operator new(size));
    header->from = nullptr;
    header->bytes = size;
    return header + 1;
  }
  renew(state);
  return allocate(size - sizeof(block_header));
}

void arena::release_elsewhere(block_header* header) noexcept {
  chunk* const from = header->from;
  if (from == nullptr) {
    ::operator delete(header);
    return;
  }
  poison(header, header->bytes);
  if (from->remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) release_chunk(from);
}

}  // namespace twisted
