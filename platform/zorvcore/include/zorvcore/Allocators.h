#pragma once
// Recycling allocators. A BlockRecycler hands out blocks of memory from size classes: a request is rounded up
// to the smallest class that holds it, a released block goes onto its class's free list and is handed out
// again to the next request of that class. Requests larger than the largest class come from the heap and go
// back to it. SmallBlockAllocator (classes of 16 bytes up to 512) serves small objects, MemoryRecycler (powers
// of two from 64 bytes up to 16 MiB) serves buffers.
//
// Contract:
// - Allocate and Free may be called from any thread. Each size class has kStripes free lists, each with its
//   own lock held only while the list changes. A thread keeps to one stripe for its life (the one fewest
//   running threads use when it first allocates or frees), so up to kStripes threads never meet on a lock,
//   and a block released on a thread serves that thread's next request of its class.
// - Allocate never returns null (std::bad_alloc when the heap is exhausted); a block is aligned to 16 bytes
//   and holds at least the size asked for; its bytes are not cleared.
// - A block goes back to the recycler it came from, once. Free of null does nothing. A block freed again while
//   it waits on a free list, one freed to another recycler, or one whose header (the 16 bytes before it) was
//   overwritten is reported as an assertion and neither reused nor released: a damaged block is lost rather
//   than handed out again.
// - Each free list keeps at most cacheBytesPerClass / class size blocks; further released blocks, and every
//   block of a class larger than cacheBytesPerClass, go back to the heap. A recycler thus keeps at most
//   kStripes * cacheBytesPerClass bytes per class. Destroying a recycler releases its free blocks; blocks
//   still out must not be freed to it afterwards. The process-wide instances of Get() are never destroyed.
// - Under AddressSanitizer the header, the slack between the size asked for and the class size, and every
//   released block are poisoned, so that an overrun, an underrun or a use after release is reported as
//   "use-after-poison" even though the memory stays allocated on the heap.
// - Cost: two uncontended locks per block's round trip; the C library's per-thread heap caches are faster
//   (bench/allocators.cpp). Their worth is the bounded reuse and the checks above.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zorvcore::allocator {

class BlockRecycler {
 public:
  static constexpr std::size_t kStripes = 8;

  BlockRecycler(const BlockRecycler&) = delete;
  BlockRecycler& operator=(const BlockRecycler&) = delete;
  ~BlockRecycler();

  void* Allocate(std::size_t size);
  void Free(void* block) noexcept;

  // The size asked for when `block` was allocated (0 for a block that is not a live block of this recycler).
  std::size_t SizeOf(const void* block) const noexcept;
  // The class size a request of `size` bytes gets; `size` itself when it is larger than every class.
  std::size_t ClassSizeFor(std::size_t size) const noexcept;
  // Free blocks kept for reuse, over all classes.
  std::size_t CachedBlockCount() const;
  // Blocks handed out again from a free list since the recycler was made.
  std::uint64_t ReuseCount() const;
  // Releases every free block to the heap.
  void ReleaseCachedBlocks() noexcept;

 protected:
  // `classSizes`: ascending multiples of 16.
  BlockRecycler(std::vector<std::size_t> classSizes, std::size_t cacheBytesPerClass);

 private:
  struct Stripe;
  struct SizeClass;
  struct Header;

  Header* HeaderOf(const void* block) const noexcept;
  void* Hand(Header* header, std::uint32_t sizeClass, std::size_t size) const noexcept;
  void ReleaseToHeap(Header* header) const noexcept;
  // Calls `visit` for every free list of every class, each under its lock.
  void ForEachStripeLocked(const std::function<void(Stripe&)>& visit) const;

  std::vector<std::unique_ptr<SizeClass>> mClasses;
  std::vector<std::size_t> mClassSizes;  // of mClasses, searched on every allocation
  const std::uint32_t mLiveMark;      // in the header of a block that is out
  const std::uint32_t mReleasedMark;  // in the header of a block on a free list
};

// Small objects: classes of 16, 32, ... 512 bytes.
class SmallBlockAllocator : public BlockRecycler {
 public:
  static constexpr std::size_t kGranularity = 16;
  static constexpr std::size_t kLargestBlock = 512;
  static constexpr std::size_t kDefaultCacheBytesPerClass = 16 * 1024;

  explicit SmallBlockAllocator(std::size_t cacheBytesPerClass = kDefaultCacheBytesPerClass);
  static SmallBlockAllocator& Get();
};

// Buffers: classes of 64, 128, ... 16 MiB bytes.
class MemoryRecycler : public BlockRecycler {
 public:
  static constexpr std::size_t kSmallestBlock = 64;
  static constexpr std::size_t kLargestBlock = 16 * 1024 * 1024;
  static constexpr std::size_t kDefaultCacheBytesPerClass = 512 * 1024;

  explicit MemoryRecycler(std::size_t cacheBytesPerClass = kDefaultCacheBytesPerClass);
  static MemoryRecycler& Get();
};

}  // namespace zorvcore::allocator
