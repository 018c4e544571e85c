/*
 * Serves memory blocks in fixed size classes and keeps freed ones for reuse. Allocate rounds a
 * request up to a class, pops a block from the calling thread's stripe or asks the heap, and Hand
 * stamps the header in front of it. Free checks that stamp, marks the block released and parks it
 * on a stripe, or gives it to the heap when the stripe is full. Requests above the largest class
 * go to the heap and back without caching. Two process-wide instances use the same machinery with
 * different class sizes.
 */
#include <zorvcore/Allocators.h>

#include <algorithm>
#include <array>
#include <functional>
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
  debug::DoSimpleAssert(ZORV_SOURCE_UNIT, __LINE__, "zorvcore::allocator::BlockRecycler::Free", "valid block", message);
}

}  // namespace

// One free list of a class. Each thread uses one stripe, so that threads rarely meet on a lock.
struct alignas(64) BlockRecycler::Stripe {
  mutable std::mutex mutex;
  std::vector<Header*> free;  // the most recently released last
  std::uint64_t reuses = 0;
};

struct BlockRecycler::SizeClass {
  std::size_t size = 0;
  std::size_t maxCached = 0;  // per stripe
  // The 64-byte alignment of Stripe keeps the mutexes of neighbouring stripes out of the same 64
  // bytes, so threads on different stripes do not slow each other down.
  std::array<Stripe, kStripes> stripes;
};

namespace {

// Which stripe each thread uses: a thread takes the stripe fewest running threads use when it first asks and
// gives it up when it ends, so that up to kStripes threads never share a lock.
class StripeOfThread {
 public:
  StripeOfThread() {
    // Choosing and counting happen under one lock, otherwise two threads starting together could
    // both pick the same idle stripe. Ties go to the lowest index: with counts 1, 0, 0 the new
    // thread gets stripe 1.
    std::lock_guard<std::mutex> lock(sUsersMutex);
    mIndex = static_cast<std::size_t>(std::min_element(sUsers.begin(), sUsers.end()) - sUsers.begin());
    ++sUsers[mIndex];
  }
  ~StripeOfThread() {
    std::lock_guard<std::mutex> lock(sUsersMutex);
    --sUsers[mIndex];
  }
  StripeOfThread(const StripeOfThread&) = delete;
  StripeOfThread& operator=(const StripeOfThread&) = delete;

  std::size_t Index() const { return mIndex; }

 private:
  // Trivially destructible, so that threads ending during the process's exit still find them.
  static inline std::mutex sUsersMutex;
  static inline std::array<std::uint32_t, BlockRecycler::kStripes> sUsers{};
  std::size_t mIndex = 0;
};

std::size_t StripeOfThisThread() {
  thread_local const StripeOfThread tStripe;
  return tStripe.Index();
}

}  // namespace

// The live mark mixes in this object's address, so that a block of another recycler normally fails
// the check in Free; the released mark is its complement and can never equal it. The sizes must be
// ascending, because Allocate searches them by halving, and non-zero, because the budget is
// divided by them.
BlockRecycler::BlockRecycler(std::vector<std::size_t> classSizes, std::size_t cacheBytesPerClass)
    : mLiveMark(kMarkBase ^ static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(this) >> 4)),
      mReleasedMark(~mLiveMark) {
  static_assert(sizeof(Header) == 16, "blocks stay aligned to 16 bytes");
  for (const std::size_t size : classSizes) {
    auto sizeClass = std::make_unique<SizeClass>();
    sizeClass->size = size;
    // The budget applies to each stripe, not to the whole class: 1000 bytes and a class of 64 give
    // 15 blocks per stripe. A class larger than the budget gets 0 and its blocks always go back to
    // the heap.
    sizeClass->maxCached = cacheBytesPerClass / size;
    mClasses.push_back(std::move(sizeClass));
    // mClassSizes repeats the sizes in the same order as mClasses, so an index found in one is
    // valid in the other.
    mClassSizes.push_back(size);
  }
}

// Only cached blocks are released here. A block still held by a caller must not be freed through
// this object afterwards.
BlockRecycler::~BlockRecycler() { ReleaseCachedBlocks(); }

void* BlockRecycler::Hand(Header* header, std::uint32_t sizeClass, std::size_t size) const noexcept {
  const std::size_t capacity = sizeClass == kDirect ? size : mClasses[sizeClass]->size;
  ZORV_UNPOISON(header, sizeof(Header));
  *header = Header{size, sizeClass, mLiveMark};
  // Header and full capacity are closed first and then just the requested bytes are opened, so
  // under AddressSanitizer a write into the unused tail of a class block is reported too.
  ZORV_POISON(header, sizeof(Header) + capacity);
  void* block = PayloadOf(header);
  ZORV_UNPOISON(block, size);
  return block;
}

void* BlockRecycler::Allocate(std::size_t size) {
  // Finds the smallest class that fits: with classes 16, 32 and 48 a request for 20 gets 32, and a
  // request for 0 gets 16.
  const auto found = std::lower_bound(mClassSizes.begin(), mClassSizes.end(), size);
  if (found == mClassSizes.end()) {
    // Without this check the sum below could wrap round to a small number, and the caller would
    // get far less memory than asked for.
    if (size > SIZE_MAX - sizeof(Header)) throw std::bad_alloc();
    return Hand(static_cast<Header*>(::operator new(sizeof(Header) + size)), kDirect, size);
  }
  const auto index = static_cast<std::uint32_t>(found - mClassSizes.begin());
  SizeClass& sizeClass = *mClasses[index];
  Stripe& stripe = sizeClass.stripes[StripeOfThisThread()];
  Header* header = nullptr;
  {
    // The lock covers the list alone; the slower heap call happens after it is released.
    std::lock_guard<std::mutex> lock(stripe.mutex);
    if (!stripe.free.empty()) {
      header = stripe.free.back();
      stripe.free.pop_back();
      ++stripe.reuses;
    }
  }
  if (!header) {
    header = static_cast<Header*>(::operator new(sizeof(Header) + sizeClass.size));
  }
  return Hand(header, index, size);
}

BlockRecycler::Header* BlockRecycler::HeaderOf(const void* block) const noexcept {
  return reinterpret_cast<Header*>(static_cast<char*>(const_cast<void*>(block)) - sizeof(Header));
}

void BlockRecycler::ReleaseToHeap(Header* header) const noexcept {
  // The header of a cached or live block is poisoned, so it has to be opened before its class can
  // be read; the rest follows once the capacity is known.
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
  // A block keeps the released mark while it sits on a free list, so a second Free is recognised
  // until the block is handed out again or returned to the heap.
  if (seen.mark == mReleasedMark) {
    ZORV_POISON(header, sizeof(Header));
    ReportDamagedBlock("block freed twice");
    return;
  }
  // The order matters: the class index is checked against the range before it is used to look up
  // the class size. A recorded size above its class, such as 40 in a class of 32, also counts as
  // damage.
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
  // The header must be marked and poisoned before the push: once the block is on the list, another
  // thread using this stripe may pop it and write a fresh header.
  header->mark = mReleasedMark;
  ZORV_POISON(header, sizeof(Header) + sizeClass.size);
  // The block joins the stripe of the freeing thread, which need not be the one it was allocated
  // from.
  Stripe& stripe = sizeClass.stripes[StripeOfThisThread()];
  {
    std::lock_guard<std::mutex> lock(stripe.mutex);
    if (stripe.free.size() < sizeClass.maxCached) {
      stripe.free.push_back(header);
      return;
    }
  }
  ReleaseToHeap(header);
}

// Gives the size the caller asked for, not the class capacity, and 0 for null or for a header
// without the live mark.
std::size_t BlockRecycler::SizeOf(const void* block) const noexcept {
  if (block == nullptr) return 0;
  Header* header = HeaderOf(block);
  ZORV_UNPOISON(header, sizeof(Header));
  const Header seen = *header;
  ZORV_POISON(header, sizeof(Header));
  return seen.mark == mLiveMark ? seen.size : 0;
}

// A size above the largest class comes back unchanged, because such blocks are allocated at
// exactly that size.
std::size_t BlockRecycler::ClassSizeFor(std::size_t size) const noexcept {
  const auto found = std::lower_bound(mClassSizes.begin(), mClassSizes.end(), size);
  return found == mClassSizes.end() ? size : *found;
}

// Holds one stripe's lock at a time, so totals added up through it are not a snapshot of one
// moment while other threads allocate. The visitor must not allocate from or free to this
// recycler, as that could take the same lock again.
void BlockRecycler::ForEachStripeLocked(const std::function<void(Stripe&)>& visit) const {
  for (const auto& sizeClass : mClasses) {
    for (Stripe& stripe : sizeClass->stripes) {
      std::lock_guard<std::mutex> lock(stripe.mutex);
      visit(stripe);
    }
  }
}

std::size_t BlockRecycler::CachedBlockCount() const {
  std::size_t count = 0;
  ForEachStripeLocked([&](Stripe& stripe) { count += stripe.free.size(); });
  return count;
}

std::uint64_t BlockRecycler::ReuseCount() const {
  std::uint64_t count = 0;
  ForEachStripeLocked([&](Stripe& stripe) { count += stripe.reuses; });
  return count;
}

void BlockRecycler::ReleaseCachedBlocks() noexcept {
  ForEachStripeLocked([this](Stripe& stripe) {
    for (Header* header : stripe.free) ReleaseToHeap(header);  // calls nothing that takes a stripe's lock
    stripe.free.clear();
  });
}

namespace {

// Steps of 16 up to 64 give 16, 32, 48, 64, ascending as the constructor needs. A step of 0 would
// never end.
std::vector<std::size_t> SizesInSteps(std::size_t step, std::size_t largest) {
  std::vector<std::size_t> sizes;
  for (std::size_t size = step; size <= largest; size += step) sizes.push_back(size);
  return sizes;
}

// From 64 up to 1000 this gives 64, 128, 256 and 512; a limit that is not reached exactly is not
// added.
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
