// The recycling allocators under threads: no block is ever handed to two owners at once, and every block
// released is either kept or given back.
#include <gtest/gtest.h>

#include <zorvcore/Allocators.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace zorvcore::allocator {
namespace {

// Lets several threads allocate, fill, check and release blocks of one shared recycler at the same
// time. Each thread writes a pattern over a block it receives and looks for it again before the
// release; a block with two owners would show the other's bytes. Sizes come from a list per
// allocator, so several classes and the path past the largest are used at once.
struct Kind {
  const char* name;
  std::function<std::unique_ptr<BlockRecycler>()> make;
  std::vector<std::size_t> sizes;  // over several classes and past the largest
};

TEST(AllocatorThreads, EveryBlockHasOneOwnerAtATime) {
  const std::vector<Kind> kinds = {
      {"SmallBlockAllocator", [] { return std::make_unique<SmallBlockAllocator>(4096); }, {1, 16, 24, 100, 512, 700}},
      {"MemoryRecycler", [] { return std::make_unique<MemoryRecycler>(1 << 16); }, {10, 64, 200, 5000, 40000}},
  };
  constexpr int kThreads = 8;
  constexpr int kRounds = 4000;
  constexpr std::size_t kHeld = 12;  // blocks each thread holds at once
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const auto recycler = kind.make();
    std::atomic<int> corrupted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        struct Held {
          unsigned char* block;
          std::size_t size;
          unsigned char pattern;
        };
        std::deque<Held> held;
        const auto release = [&] {
          // The check has to come before Free, since from then on another thread may own the block
          // and write to it. One damaged block counts once, whatever the number of wrong bytes.
          const Held oldest = held.front();
          held.pop_front();
          for (std::size_t i = 0; i < oldest.size; ++i) {
            if (oldest.block[i] != oldest.pattern) {
              ++corrupted;
              break;
            }
          }
          recycler->Free(oldest.block);
        };
        for (int round = 0; round < kRounds; ++round) {
          // Adding the thread's number shifts the start: in round 0 thread 0 takes the first size
          // and thread 1 the second, so different classes are busy at once.
          const std::size_t size = kind.sizes[static_cast<std::size_t>(round + t) % kind.sizes.size()];
          // In the same round the eight threads have eight different patterns: 0, 31, 62 and so on
          // up to 217.
          const auto pattern = static_cast<unsigned char>(t * 31 + round);
          auto* block = static_cast<unsigned char*>(recycler->Allocate(size));
          std::memset(block, pattern, size);
          held.push_back({block, size, pattern});
          // The thirteenth block pushes out the oldest, so a block stays in use across twelve
          // further requests of its thread.
          if (held.size() > kHeld) release();
        }
        while (!held.empty()) release();
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(corrupted.load(), 0);
    // Without reuse no block would have changed hands and the check above would prove nothing.
    EXPECT_GT(recycler->ReuseCount(), 0u);
    recycler->ReleaseCachedBlocks();
    EXPECT_EQ(recycler->CachedBlockCount(), 0u);
  }
}

}  // namespace
}  // namespace zorvcore::allocator
