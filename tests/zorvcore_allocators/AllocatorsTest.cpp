// The recycling allocators: size classes, reuse of released blocks, the bound on what a class keeps, damaged
// blocks, and (under AddressSanitizer) the poisoning of slack and released blocks.
#include <gtest/gtest.h>

#include <zorvcore/Allocators.h>
#include <zorvcore/Assert.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zorvcore::allocator {
namespace {

// Puts both recycling allocators through the same steps by way of their common BlockRecycler
// interface. Most tests walk the table of factories and make a recycler of their own, so the
// counts of kept and reused blocks start from nothing and can be compared exactly. A block goes
// from Allocate to Free into the cache of its size class and from there to the next request of
// that class; the tests follow it by its address. The last part runs only where AddressSanitizer
// watches the memory.
struct Kind {
  const char* name;
  std::function<std::unique_ptr<BlockRecycler>(std::size_t cacheBytesPerClass)> make;
};

// Built once, on first use. The argument of each factory is the number of bytes that one size
// class may keep.
const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> sKinds = {
      {"SmallBlockAllocator", [](std::size_t bytes) { return std::make_unique<SmallBlockAllocator>(bytes); }},
      {"MemoryRecycler", [](std::size_t bytes) { return std::make_unique<MemoryRecycler>(bytes); }},
  };
  return sKinds;
}

// Sizes round up to the class limit, so 17 gives 32 and 3000 gives 4096. Zero counts as the
// smallest class. Past the largest class the size comes back unchanged, as 513 does for the small
// blocks and 16 MiB plus one byte for the buffers.
TEST(Allocators, RequestsAreRoundedUpToTheirClass) {
  SmallBlockAllocator small;
  MemoryRecycler buffers;
  struct Case {
    const BlockRecycler* recycler;
    std::size_t size;
    std::size_t classSize;
  };
  const std::vector<Case> cases = {
      {&small, 0, 16},      {&small, 1, 16},       {&small, 16, 16},    {&small, 17, 32},
      {&small, 500, 512},   {&small, 512, 512},    {&small, 513, 513},  {&buffers, 1, 64},
      {&buffers, 64, 64},   {&buffers, 65, 128},   {&buffers, 3000, 4096},
      {&buffers, 16u << 20, 16u << 20},            {&buffers, (16u << 20) + 1, (16u << 20) + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size));
    EXPECT_EQ(c.recycler->ClassSizeFor(c.size), c.classSize);
  }
}

TEST(Allocators, AReleasedBlockServesTheNextRequestOfItsClass) {
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    // One MiB per class is far more than the test releases, so no block is given back for lack of
    // room.
    const auto recycler = kind.make(1 << 20);
    void* first = recycler->Allocate(20);
    // The recycler remembers the size asked for, 20, and not the size of the class that serves it.
    EXPECT_EQ(recycler->SizeOf(first), 20u);
    recycler->Free(first);
    EXPECT_EQ(recycler->CachedBlockCount(), 1u);
    void* again = recycler->Allocate(recycler->ClassSizeFor(20));  // the largest size of that class
    // For the small blocks 20 and 32 share a class, for the buffers 20 and 64, so the released
    // block must come back although the size differs.
    EXPECT_EQ(again, first);
    EXPECT_EQ(recycler->SizeOf(again), recycler->ClassSizeFor(20));
    EXPECT_EQ(recycler->ReuseCount(), 1u);
    // 33 bytes for the small blocks and 65 for the buffers: one past the limit, so the request
    // must not be served from the first block's class.
    void* other = recycler->Allocate(recycler->ClassSizeFor(20) + 1);  // the next class
    EXPECT_NE(other, first);
    EXPECT_EQ(recycler->ReuseCount(), 1u);
    recycler->Free(other);
    recycler->Free(again);
    EXPECT_EQ(recycler->CachedBlockCount(), 2u);
    recycler->ReleaseCachedBlocks();
    EXPECT_EQ(recycler->CachedBlockCount(), 0u);
  }
}

TEST(Allocators, BlocksAreAlignedDistinctAndHoldWhatWasAskedFor) {
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    const auto recycler = kind.make(1 << 20);
    std::vector<std::pair<unsigned char*, std::size_t>> blocks;
    // Covers zero, sizes on and beside class limits, and 513 and 70000, which lie past the largest
    // small class.
    for (std::size_t size : {0, 1, 7, 16, 33, 100, 512, 513, 4096, 70000}) {
      auto* block = static_cast<unsigned char*>(recycler->Allocate(size));
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u) << size;
      // The low byte of the size is the pattern: 513 fills with 1, 70000 with 112. All blocks stay
      // allocated until they are checked, so an overlap with a different pattern shows up as a
      // wrong byte.
      std::memset(block, static_cast<int>(size & 0xFF), size);
      blocks.emplace_back(block, size);
    }
    std::set<unsigned char*> distinct;
    for (const auto& [block, size] : blocks) {
      distinct.insert(block);
      EXPECT_EQ(recycler->SizeOf(block), size);
      // Stops at the first wrong byte, which spares a message for each of up to 70000.
      for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(block[i], static_cast<unsigned char>(size & 0xFF)) << size;
    }
    // The set drops repeated addresses, so equal sizes mean that even the block of zero bytes has
    // an address of its own.
    EXPECT_EQ(distinct.size(), blocks.size());
    for (const auto& [block, size] : blocks) recycler->Free(block);
  }
}

TEST(Allocators, AClassKeepsOnlyWhatItsShareOfTheCacheHolds) {
  SmallBlockAllocator small(64);  // four blocks of 16 bytes, two of 32, one of 48 or 64, none larger
  struct Case {
    std::size_t size;
    std::size_t kept;
  };
  for (const Case& c : {Case{16, 4}, Case{32, 2}, Case{48, 1}, Case{64, 1}, Case{65, 0}, Case{512, 0}, Case{1000, 0}}) {
    SCOPED_TRACE(c.size);
    std::vector<void*> blocks;
    // All six are held before the first is released. Releasing each at once would hand the same
    // block out again and never fill the cache. Six is more than the largest number kept, so the
    // bound decides the result.
    for (int i = 0; i < 6; ++i) blocks.push_back(small.Allocate(c.size));
    for (void* block : blocks) small.Free(block);
    EXPECT_EQ(small.CachedBlockCount(), c.kept);
    // CachedBlockCount covers all classes together, so the next case has to start with an empty
    // cache.
    small.ReleaseCachedBlocks();
  }
}

// Writes over a block's header, past the allocator's poisoning, as a stray write of the program would.
[[gnu::no_sanitize_address, gnu::noinline]] void WriteWord(void* at, std::uint64_t value) {
  std::memcpy(at, &value, sizeof(value));
}
// The counterpart for reading. Under AddressSanitizer the header is poisoned, and an ordinary read
// of it would end the test; staying out of line keeps the exemption in force.
[[gnu::no_sanitize_address, gnu::noinline]] std::uint64_t ReadWord(const void* at) {
  std::uint64_t value = 0;
  std::memcpy(&value, at, sizeof(value));
  return value;
}

TEST(Allocators, DamagedBlocksAreReportedAndNeverHandedOutAgain) {
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    const auto recycler = kind.make(1 << 20);
    const auto other = kind.make(1 << 20);
    // Gathers the reports of this kind only; the expected count rises from one to three through
    // the steps below.
    debug::ScAssertCapture capture;

    void* twice = recycler->Allocate(24);
    recycler->Free(twice);
    // Were the block kept a second time, the next two requests would both receive it and share
    // their memory.
    recycler->Free(twice);
    ASSERT_EQ(capture.Count(), 1u);
    EXPECT_TRUE(capture.Contains("block freed twice"));
    EXPECT_EQ(recycler->CachedBlockCount(), 1u);
    void* reused = recycler->Allocate(24);
    void* fresh = recycler->Allocate(24);
    EXPECT_EQ(reused, twice);
    EXPECT_NE(fresh, twice);  // it was kept once only
    recycler->Free(reused);
    recycler->Free(fresh);

    void* foreign = recycler->Allocate(24);
    // The other recycler must report a block it did not hand out and must not keep it, or it would
    // later give away memory it does not own.
    other->Free(foreign);
    EXPECT_EQ(capture.Count(), 2u);
    EXPECT_EQ(other->CachedBlockCount(), 0u);
    recycler->Free(foreign);  // its own recycler still takes it
    EXPECT_EQ(capture.Count(), 2u);

    void* damaged = recycler->Allocate(24);
    // The eight bytes just before the block are the last word of its header. The value is saved so
    // that it can be put back.
    void* headerEnd = static_cast<char*>(damaged) - 8;
    const std::uint64_t header = ReadWord(headerEnd);
    WriteWord(headerEnd, 0xBADBADBADBADBAD1ull);  // an underrun by one word
    // One block at this point: two were released above, and the damaged one took one of them.
    const std::size_t cachedBefore = recycler->CachedBlockCount();
    recycler->Free(damaged);
    ASSERT_EQ(capture.Count(), 3u);
    EXPECT_TRUE(capture.Contains("block header overwritten"));
    EXPECT_EQ(recycler->CachedBlockCount(), cachedBefore);
    std::vector<void*> handedOut;
    // Asks for one block more than the cache holds, which empties it, so a damaged block kept
    // anywhere in this class would have to appear.
    for (std::size_t i = 0; i <= cachedBefore; ++i) handedOut.push_back(recycler->Allocate(24));
    for (void* block : handedOut) {
      EXPECT_NE(block, damaged);
      recycler->Free(block);
    }
    WriteWord(headerEnd, header);  // repaired, the block is accepted again
    recycler->Free(damaged);
    EXPECT_EQ(capture.Count(), 3u);
  }
}

// The shared instances may have served other code before, so only addresses are compared and no
// counts. 40 and 48 bytes share a class, as do 5000 and 8192.
TEST(Allocators, TheProcessWideInstancesRecycle) {
  void* block = SmallBlockAllocator::Get().Allocate(40);
  SmallBlockAllocator::Get().Free(block);
  EXPECT_EQ(SmallBlockAllocator::Get().Allocate(48), block);
  SmallBlockAllocator::Get().Free(block);
  void* buffer = MemoryRecycler::Get().Allocate(5000);
  MemoryRecycler::Get().Free(buffer);
  EXPECT_EQ(MemoryRecycler::Get().Allocate(8192), buffer);
  MemoryRecycler::Get().Free(buffer);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPoisoned = true;
#else
constexpr bool kPoisoned = false;
#endif

// Reads a byte in a way the compiler keeps.
void Touch(const void* at) { (void)*static_cast<const volatile unsigned char*>(at); }

class PoisonedAccess : public ::testing::Test {
 protected:
  // Skipping here keeps the test body from running. The "threadsafe" style starts the test program
  // anew for each death test instead of going on in a bare fork.
  void SetUp() override {
    if (!kPoisoned) GTEST_SKIP() << "only AddressSanitizer builds poison the allocators' memory";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

// With 21 bytes asked for, offset 21 is the first byte of slack inside the class; offset -1 is the
// last byte of the header.
TEST_F(PoisonedAccess, SlackHeadersAndReleasedBlocksAreReported) {
  struct Case {
    const char* what;
    std::size_t size;
    std::ptrdiff_t offset;  // of the access from the block's start
    bool released;
  };
  const std::vector<Case> cases = {
      {"the slack past the size asked for", 21, 21, false},
      {"the header", 32, -1, false},
      {"a released block", 32, 0, true},
  };
  for (const Kind& kind : Kinds()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + ": " + c.what);
      const auto recycler = kind.make(1 << 20);
      auto* block = static_cast<char*>(recycler->Allocate(c.size));
      Touch(block + c.size - 1);  // the last byte asked for is free to use
      if (c.released) recycler->Free(block);
      // The access happens in a child process, so the block and the recycler are still intact here
      // for the steps that follow.
      EXPECT_DEATH(Touch(block + c.offset), "use-after-poison");
      if (c.released) {
        // Handing the block out must lift the poison again. It also makes the block live, so the
        // Free below is a proper first release in every case.
        ASSERT_EQ(recycler->Allocate(c.size), block);  // handed out again, usable again
        Touch(block + c.size - 1);
      }
      recycler->Free(block);
    }
  }
}

}  // namespace
}  // namespace zorvcore::allocator
