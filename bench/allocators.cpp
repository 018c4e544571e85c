// The recycling allocators against the heap they stand in front of: a churn of small objects of mixed sizes,
// and of buffers of 256 KiB, each on one thread and on four at once. Compare the "Heap" and the allocator's
// line of the same case.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <new>

#include <zorvcore/Allocators.h>

namespace {

using zorvcore::allocator::MemoryRecycler;
using zorvcore::allocator::SmallBlockAllocator;

struct Heap {
  static void* Allocate(std::size_t size) { return ::operator new(size); }
  static void Free(void* block) { ::operator delete(block); }
};

template <typename Recycler>
struct Recycled {
  static void* Allocate(std::size_t size) { return Recycler::Get().Allocate(size); }
  static void Free(void* block) { Recycler::Get().Free(block); }
};

// Keeps `kLive` blocks alive and replaces the oldest one at each step, touching each new block once.
template <typename Allocator, std::size_t... kSizes>
void Churn(benchmark::State& state) {
  constexpr std::array<std::size_t, sizeof...(kSizes)> sizes = {kSizes...};
  constexpr std::size_t kLive = 64;
  std::array<void*, kLive> live{};
  std::size_t step = 0;
  for (auto _ : state) {
    const std::size_t slot = step % kLive;
    if (live[slot] != nullptr) Allocator::Free(live[slot]);
    const std::size_t size = sizes[step % sizes.size()];
    live[slot] = Allocator::Allocate(size);
    static_cast<volatile char*>(live[slot])[size - 1] = 1;
    ++step;
  }
  for (void* block : live) {
    if (block != nullptr) Allocator::Free(block);
  }
  state.SetItemsProcessed(state.iterations());
}

constexpr std::size_t kBuffer = 256 * 1024;

BENCHMARK(Churn<Heap, 24, 40, 72, 136, 264>)->Name("SmallObjects/Heap")->Threads(1)->Threads(4);
BENCHMARK(Churn<Recycled<SmallBlockAllocator>, 24, 40, 72, 136, 264>)
    ->Name("SmallObjects/SmallBlockAllocator")
    ->Threads(1)
    ->Threads(4);
BENCHMARK(Churn<Heap, kBuffer>)->Name("Buffers256KiB/Heap")->Threads(1)->Threads(4);
BENCHMARK(Churn<Recycled<MemoryRecycler>, kBuffer>)->Name("Buffers256KiB/MemoryRecycler")->Threads(1)->Threads(4);

}  // namespace
