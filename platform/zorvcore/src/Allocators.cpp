#include <zorvcore/Allocators.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <string_view>

#include <zorvcore/Assert.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ZORV_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define ZORV_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define ZORV_POISON(address, size) ((void)(address), (void)(size))
#define ZORV_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace zorvcore::allocator {

static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 16, "blocks are aligned by the heap's own alignment");

// Before every block. The mark sits last, right before the block, so that an underrun overwrites it first.
struct BlockRecycler::Header {
  std::uint64_t size;       // as asked for
  std::uint32_t sizeClass;  // index into mClasses, kDirect for a block from the heap
  std::uint32_t mark;       // mLiveMark or mReleasedMark
};

namespace {

constexpr std::uint32_t kDirect = UINT32_MAX;
constexpr std::uint32_t kMarkBase = 0x5B1C0DE5u;

void* PayloadOf(void* header) { return static_cast<char*>(header) + 16; }  // the header's size

void ReportDamagedBlock(std::string_view message) {
  debug::DoSimpleAssert(__FILE__, __LINE__, "zorvcore::allocator::BlockRecycler::Free", "valid block", message);
}

}  // namespace

struct BlockRecycler::SizeClass {
  std::size_t size = 0;
  std::size_t maxCached = 0;
  mutable std::mutex mutex;
  std::vector<Header*> free;  // the most recently released last
};

BlockRecycler::BlockRecycler(std::vector<std::size_t> classSizes, std::size_t cacheBytesPerClass)
    : mLiveMark(kMarkBase ^ static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(this) >> 4)),
      mReleasedMark(~mLiveMark) {
  static_assert(sizeof(Header) == 16, "blocks stay aligned to 16 bytes");
  for (const std::size_t size : classSizes) {
    auto sizeClass = std::make_unique<SizeClass>();
    sizeClass->size = size;
    sizeClass->maxCached = std::max<std::size_t>(1, cacheBytesPerClass / size);
    mClasses.push_back(std::move(sizeClass));
  }
}

BlockRecycler::~BlockRecycler() { ReleaseCachedBlocks(); }

void* BlockRecycler::Hand(Header* header, std::uint32_t sizeClass, std::size_t size) const noexcept {
  const std::size_t capacity = sizeClass == kDirect ? size : mClasses[sizeClass]->size;
  ZORV_UNPOISON(header, sizeof(Header));
  *header = Header{size, sizeClass, mLiveMark};
  ZORV_POISON(header, sizeof(Header) + capacity);
  void* block = PayloadOf(header);
  ZORV_UNPOISON(block, size);
  return block;
}

void* BlockRecycler::Allocate(std::size_t size) {
  const auto found = std::lower_bound(mClasses.begin(), mClasses.end(), size,
                                      [](const auto& sizeClass, std::size_t wanted) { return sizeClass->size < wanted; });
  if (found == mClasses.end()) {
    if (size > SIZE_MAX - sizeof(Header)) throw std::bad_alloc();
    return Hand(static_cast<Header*>(::operator new(sizeof(Header) + size)), kDirect, size);
  }
  SizeClass& sizeClass = **found;
  const auto index = static_cast<std::uint32_t>(found - mClasses.begin());
  Header* header = nullptr;
  {
    std::lock_guard<std::mutex> lock(sizeClass.mutex);
    if (!sizeClass.free.empty()) {
      header = sizeClass.free.back();
      sizeClass.free.pop_back();
    }
  }
  if (header) {
    mReuses.fetch_add(1, std::memory_order_relaxed);
  } else {
    header = static_cast<Header*>(::operator new(sizeof(Header) + sizeClass.size));
  }
  return Hand(header, index, size);
}

BlockRecycler::Header* BlockRecycler::HeaderOf(const void* block) const noexcept {
  return reinterpret_cast<Header*>(static_cast<char*>(const_cast<void*>(block)) - sizeof(Header));
}

void BlockRecycler::ReleaseToHeap(Header* header) const noexcept {
  ZORV_UNPOISON(header, sizeof(Header));
  const std::size_t capacity = header->sizeClass == kDirect ? header->size : mClasses[header->sizeClass]->size;
  ZORV_UNPOISON(header, sizeof(Header) + capacity);
  ::operator delete(header);
}

void BlockRecycler::Free(void* block) noexcept {
  if (block == nullptr) return;
  Header* header = HeaderOf(block);
  ZORV_UNPOISON(header, sizeof(Header));
  const Header seen = *header;
  if (seen.mark == mReleasedMark) {
    ZORV_POISON(header, sizeof(Header));
    ReportDamagedBlock("block freed twice");
    return;
  }
  if (seen.mark != mLiveMark || (seen.sizeClass != kDirect && seen.sizeClass >= mClasses.size()) ||
      (seen.sizeClass != kDirect && seen.size > mClasses[seen.sizeClass]->size)) {
    ZORV_POISON(header, sizeof(Header));
    ReportDamagedBlock("block header overwritten, or block of another allocator; the block is not reused");
    return;
  }
  if (seen.sizeClass == kDirect) {
    ReleaseToHeap(header);
    return;
  }
  SizeClass& sizeClass = *mClasses[seen.sizeClass];
  header->mark = mReleasedMark;
  ZORV_POISON(header, sizeof(Header) + sizeClass.size);
  {
    std::lock_guard<std::mutex> lock(sizeClass.mutex);
    if (sizeClass.free.size() < sizeClass.maxCached) {
      sizeClass.free.push_back(header);
      return;
    }
  }
  ReleaseToHeap(header);
}

std::size_t BlockRecycler::SizeOf(const void* block) const noexcept {
  if (block == nullptr) return 0;
  Header* header = HeaderOf(block);
  ZORV_UNPOISON(header, sizeof(Header));
  const Header seen = *header;
  ZORV_POISON(header, sizeof(Header));
  return seen.mark == mLiveMark ? seen.size : 0;
}

std::size_t BlockRecycler::ClassSizeFor(std::size_t size) const noexcept {
  for (const auto& sizeClass : mClasses) {
    if (sizeClass->size >= size) return sizeClass->size;
  }
  return size;
}

std::size_t BlockRecycler::CachedBlockCount() const {
  std::size_t count = 0;
  for (const auto& sizeClass : mClasses) {
    std::lock_guard<std::mutex> lock(sizeClass->mutex);
    count += sizeClass->free.size();
  }
  return count;
}

void BlockRecycler::ReleaseCachedBlocks() noexcept {
  for (const auto& sizeClass : mClasses) {
    std::vector<Header*> released;
    {
      std::lock_guard<std::mutex> lock(sizeClass->mutex);
      released.swap(sizeClass->free);
    }
    for (Header* header : released) ReleaseToHeap(header);
  }
}

namespace {

std::vector<std::size_t> SizesInSteps(std::size_t step, std::size_t largest) {
  std::vector<std::size_t> sizes;
  for (std::size_t size = step; size <= largest; size += step) sizes.push_back(size);
  return sizes;
}

std::vector<std::size_t> PowersOfTwo(std::size_t smallest, std::size_t largest) {
  std::vector<std::size_t> sizes;
  for (std::size_t size = smallest; size <= largest; size *= 2) sizes.push_back(size);
  return sizes;
}

}  // namespace

SmallBlockAllocator::SmallBlockAllocator(std::size_t cacheBytesPerClass)
    : BlockRecycler(SizesInSteps(kGranularity, kLargestBlock), cacheBytesPerClass) {}

SmallBlockAllocator& SmallBlockAllocator::Get() {
  static auto* sInstance = new SmallBlockAllocator();  // never destroyed: blocks may be freed during exit
  return *sInstance;
}

MemoryRecycler::MemoryRecycler(std::size_t cacheBytesPerClass)
    : BlockRecycler(PowersOfTwo(kSmallestBlock, kLargestBlock), cacheBytesPerClass) {}

MemoryRecycler& MemoryRecycler::Get() {
  static auto* sInstance = new MemoryRecycler();  // never destroyed: blocks may be freed during exit
  return *sInstance;
}

}  // namespace zorvcore::allocator
