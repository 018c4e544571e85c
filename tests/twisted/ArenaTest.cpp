// The kit's arena on one thread: aligned, separate blocks of every size, and a chunk that its thread emptied
// serving again.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "zorvappsupport/twisted/arena.h"

namespace {

using twisted::arena;

TEST(Arena, BlocksOfEverySizeAreAlignedAndSeparate) {
  std::vector<std::pair<unsigned char*, std::size_t>> blocks;
  // Small blocks are carved from chunks, those above a quarter of a chunk come from the heap.
  for (const std::size_t size : {1u, 8u, 15u, 16u, 17u, 100u, 1000u, 4080u, 4096u, 5000u, 70000u}) {
    auto* block = static_cast<unsigned char*>(arena::allocate(size));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u) << size;
    std::memset(block, static_cast<int>(size & 0xFF), size);
    blocks.emplace_back(block, size);
  }
  for (const auto& [block, size] : blocks) {
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(block[i], static_cast<unsigned char>(size & 0xFF)) << size;
    arena::deallocate(block);
  }
  arena::deallocate(nullptr);
}

// Records released as fast as they are made, as short chains do: the thread keeps carving the same chunk
// instead of taking new ones.
TEST(Arena, AChunkItsThreadEmptiedServesAgain) {
  std::set<void*> addresses;
  for (int i = 0; i < 5000; ++i) {
    void* block = arena::allocate(64);
    addresses.insert(block);
    arena::deallocate(block);
  }
  // 80 bytes a block with its header: a 16 KiB chunk holds about 200 of them.
  EXPECT_LE(addresses.size(), 2 * 16384u / 80);
}

TEST(Arena, StandardContainersUseIt) {
  std::vector<int, twisted::arena_allocator<int>> numbers;
  for (int i = 0; i < 10000; ++i) numbers.push_back(i);
  long sum = 0;
  for (const int n : numbers) sum += n;
  EXPECT_EQ(sum, 10000L * 9999 / 2);
}

}  // namespace
